#include "app/app_entry.hpp"

#include <string>
#include <vector>

#include "app/model_supervisor.hpp"
#include "app/run_app.hpp"

namespace sondrel::app {

int app_entry(int argc, char** argv) {
  {
    std::vector<std::string> args(argv, argv + argc);
    check_supervisor_mode(args);
  }  // the application does not keep the collected arguments
  return run_app();
}

}  // namespace sondrel::app
