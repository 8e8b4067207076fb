#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "hotkeys/hotkey_role.hpp"
#include "shell/shell.hpp"

namespace sondrel::app {

using hotkeys::HotkeyRole;
std::string_view hotkey_role_name(HotkeyRole role);

// The operations of neighbouring modules that start-up, the run events and the settings handler
// call. Modules not built yet are stand-ins (see stand_in_services); each is replaced by the real
// operation when its module lands.
struct AppServices {
  // The services that live only while the shell does: setup builds them first thing, the end of
  // the run drops them before the shell goes.
  std::function<void(shell::Shell&)> attach_shell_services;
  std::function<void()> detach_shell_services;
  std::function<void()> prune_recent_history;
  // Empties the recent-dictation history (at sign-out, so the next account sees none of it).
  std::function<void()> recent_clear;
  std::function<void()> start_update_loop;
  // Builds the tray icon and keeps its handle in the application state.
  std::function<Result<void>(shell::Shell&)> build_tray;
  std::function<void(shell::Window& main)> set_main_taskbar_icon;
  std::function<void(shell::Shell&)> position_visualizer_window;
  // Reads the saved chrome theme and applies it to the windows.
  std::function<void(shell::Shell&)> apply_saved_chrome;
  std::function<void(const std::string& shortcut, shell::ShortcutState)> on_global_shortcut;
  // Hands the global-shortcut facility setup has just added (and the running shell) to the
  // hotkey registrations, before any of them runs.
  std::function<void(shell::Shell&, shell::GlobalShortcuts*)> attach_global_shortcuts;
  std::function<bool(const std::string& hotkey, std::string_view reason)>
      register_hotkey_with_fallback;
  std::function<bool(HotkeyRole role, const std::string& hotkey, std::string_view reason)>
      register_dictation_hotkeys;
  std::function<void()> reregister_dictation_hotkeys;
  // The overlay became interactive (true) or stopped being so: arms or disarms its one Escape.
  std::function<void(bool interactive)> set_escape_armed;
  std::function<void(HotkeyRole role)> handle_hotkey_press;
  std::function<void()> on_hotkey_released;
  std::function<void()> resume_paused_media;
  std::function<void()> shutdown_local_servers;
  std::function<void()> handle_system_wake;
  // Drops what a dictation keeps for recovery, so that it never reaches another account.
  std::function<void()> clear_session_caches;
  // Tells the offline engine which account the application now serves (none: signed out).
  std::function<void(shell::Shell*, const std::optional<std::string>& user_id)>
      offline_account_changed;
  std::function<Result<std::vector<shell::WindowConfig>>()> build_app_config;
  shell::CommandHandler dispatch_command;
};

// A journal of the stand-ins' calls, as "name" or "name(arg, ...)", for tests and diagnostics.
class CallJournal {
 public:
  void record(std::string call);
  std::vector<std::string> calls() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Stand-ins that record each call in `journal` (when given) and succeed: registrations report
// success, the configuration has the three start-up windows, and no command is handled.
AppServices stand_in_services(std::shared_ptr<CallJournal> journal);

}  // namespace sondrel::app
