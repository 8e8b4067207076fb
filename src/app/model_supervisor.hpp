#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace sondrel::app {

// The first argument that turns the process into a model supervisor.
inline constexpr std::string_view kSupervisorSwitch = "--sondrel-model-supervisor";

// Returns only when the process is to run as the application. When the element after the program
// path is exactly the supervisor switch, runs the supervisor and ends the process with its exit
// code (1 on an error), writing nothing. `args` is the whole command line, program path first.
void check_supervisor_mode(std::span<const std::string> args);

// Supervises one model server: `args` are the command-line elements after the switch, the server's
// executable first and its own arguments after it. Writes the child's process id and "\n" to
// standard output, then waits until the child exits (its exit code; 128 + signal number when a
// signal ended it) or standard input reaches its end (the child is killed; 0).
Result<int> run_model_supervisor(std::span<const std::string> args);

}  // namespace sondrel::app
