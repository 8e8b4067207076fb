#pragma once

#include "app/core.hpp"
#include "shell/shell.hpp"

namespace sondrel::app {

// Start-up, once, on the UI thread when the loop is ready and the windows exist. Only a failure
// to build the tray icon or to add the global-shortcut facility is an error (fatal); everything
// else is logged or skipped.
Result<void> setup_app(Core& core, shell::Shell& shell);

// The shell's callbacks.
void on_second_instance(shell::Shell& shell);
void on_window_event(shell::Window& window, shell::WindowEvent& event);
void on_run_event(Core& core, shell::RunEvent event);

// Asks the shell to exit with code 0.
void quit_app(shell::Shell& shell);

// "setting-changed": applies the shell's own settings as they change.
void apply_setting_change(Core& core, shell::Shell& shell, const std::string& payload);

// Launch at login through the shell's facility; nothing when the facility is absent, errors
// ignored. `sync_launch_at_login` changes it only when it differs from `wanted` (an error
// reading it counts as off).
void set_launch_at_login(shell::Shell& shell, bool enabled);
void sync_launch_at_login(shell::Shell& shell, bool wanted);

// "devVisualizerPosition": only the exact string "bottom" moves the overlay down.
void set_visualizer_position_flag(Core& core, const shell::Json& value);

}  // namespace sondrel::app
