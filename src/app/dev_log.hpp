#pragma once

#include <string>

#include "shell/shell.hpp"

namespace sondrel::app {

// A developer log line: "[time] message" on the console, and the message alone (a JSON string)
// to every window as "dev-log". A failing emit is ignored.
void emit_dev_log(shell::Shell& shell, std::string message);

}  // namespace sondrel::app
