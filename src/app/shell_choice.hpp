#pragma once

#include "base/paths.hpp"

namespace sondrel::app {

enum class ShellBackend { kGtk, kBrowser };

// The desktop shell when there is a display (DISPLAY or WAYLAND_DISPLAY set and not empty),
// unless SONDREL_SHELL is "browser"; the browser shell otherwise.
ShellBackend choose_shell_backend(const EnvLookup& lookup);

}  // namespace sondrel::app
