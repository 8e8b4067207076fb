#include "app/dev_log.hpp"

#include "base/json_writer.hpp"
#include "base/log.hpp"

namespace sondrel::app {

void emit_dev_log(shell::Shell& shell, std::string message) {
  log_info("", message);
  (void)shell.emit("dev-log", write_json_text(message));
}

}  // namespace sondrel::app
