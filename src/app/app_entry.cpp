#include "app/app_entry.hpp"

#include <string>
#include <vector>

#include "app/model_supervisor.hpp"
#include "app/run_app.hpp"

namespace sondrel::app {

int app_entry(int argc, char** argv) {
  return app_entry(argc, argv, [](int, char**) { return run_app(); });
}

int app_entry(int argc, char** argv, const std::function<int(int argc, char** argv)>& run) {
  {
    std::vector<std::string> args(argv, argv + argc);
    check_supervisor_mode(args);
  }  // the application does not keep the collected arguments
  return run(argc, argv);
}

}  // namespace sondrel::app
