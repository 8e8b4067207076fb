#include "base/startup_marks.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/log.hpp"

namespace sondrel {

bool startup_marks_enabled() {
  static const bool enabled = std::getenv("SONDREL_STARTUP_MARKS") != nullptr;
  return enabled;
}

void startup_mark(std::string_view name, std::string_view window) {
  if (!startup_marks_enabled()) return;
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::string text = "mark=" + std::string(name);
  if (!window.empty()) text += " window=" + std::string(window);
  text += " monotonic_ns=" +
          std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  log_info("startup", text);
}

}  // namespace sondrel
