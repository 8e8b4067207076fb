#pragma once

#include <functional>

namespace sondrel::app {

// The process entry: a model supervisor when the first argument says so, else the application,
// run by `run` (given the command line) or, without it, by run_app.
int app_entry(int argc, char** argv);
int app_entry(int argc, char** argv, const std::function<int(int argc, char** argv)>& run);

}  // namespace sondrel::app
