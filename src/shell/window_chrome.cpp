#include "shell/window_chrome.hpp"

#include <algorithm>
#include <cmath>

namespace sondrel::shell {

std::string saved_chrome_theme(const std::optional<nlohmann::json>& saved) {
  if (saved && saved->is_string()) {
    const std::string& text = saved->get_ref<const std::string&>();
    if (text == "highContrast") return text;
  }
  return "dark";
}

bool chrome_is_dark(std::string_view chrome_theme) { return chrome_theme != "light"; }

uint32_t taskbar_icon_size(uint32_t dpi) {
  const double effective = std::max<uint32_t>(dpi, 96);
  return static_cast<uint32_t>(std::lround(effective * 32.0 / 96.0));
}

}  // namespace sondrel::shell
