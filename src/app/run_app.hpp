#pragma once

#include "app/core.hpp"
#include "shell/shell.hpp"

namespace sondrel::app {

// Exit code of a start-up that cannot go on (configuration, application build or setup).
inline constexpr int kFatalExitCode = 101;

// Builds and runs the application; returns the process exit code.
int run_app();

// Assembles the application on `builder` around `core`, builds it from the compiled
// configuration and runs its event loop; returns the exit code. A second instance returns 0
// once it has handed over to the running one.
int run_app_with(Core& core, shell::ShellBuilder& builder);

// Runs `body` on a fresh thread with an 8 MiB stack and waits for it; false when no such thread
// could be made.
bool run_on_big_stack(const std::function<void()>& body);

}  // namespace sondrel::app
