#pragma once

namespace sondrel::app {

// Builds and runs the application; returns the process exit code.
int run_app();

}  // namespace sondrel::app
