#include "app/run_app.hpp"

#include "base/log.hpp"

namespace sondrel::app {

int run_app() {
  // The desktop shell does not exist yet: the application announces itself and ends.
  log_info("Startup", "Sondrel " SONDREL_VERSION " started; no desktop shell is built yet");
  return 0;
}

}  // namespace sondrel::app
