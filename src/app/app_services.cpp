#include "app/app_services.hpp"

namespace sondrel::app {

std::string_view hotkey_role_name(HotkeyRole role) {
  switch (role) {
    case HotkeyRole::kDictation:
      return "dictation";
    case HotkeyRole::kCommand:
      return "command";
    case HotkeyRole::kTranslate:
      return "translate";
  }
  return "dictation";
}

void CallJournal::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> CallJournal::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void CallJournal::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

AppServices stand_in_services(std::shared_ptr<CallJournal> journal) {
  auto note = [journal](std::string call) {
    if (journal) journal->record(std::move(call));
  };
  AppServices s;
  s.attach_shell_services = [](shell::Shell&) {};
  s.detach_shell_services = [] {};
  s.prune_recent_history = [note] { note("prune_recent_history"); };
  s.recent_clear = [note] { note("recent_clear"); };
  s.start_update_loop = [note] { note("check_update_loop"); };
  s.build_tray = [note](shell::Shell&) -> Result<void> {
    note("build_tray");
    return {};
  };
  s.set_main_taskbar_icon = [note](shell::Window&) { note("set_main_taskbar_icon"); };
  s.position_visualizer_window = [note](shell::Shell&) { note("position_visualizer_window"); };
  s.apply_saved_chrome = [note](shell::Shell&) { note("apply_saved_chrome"); };
  s.on_global_shortcut = [note](const std::string& shortcut, shell::ShortcutState state) {
    note("on_global_shortcut(" + shortcut +
         (state == shell::ShortcutState::kPressed ? ", pressed)" : ", released)"));
  };
  s.attach_global_shortcuts = [](shell::Shell&, shell::GlobalShortcuts*) {};
  s.register_hotkey_with_fallback = [note](const std::string& hotkey, std::string_view reason) {
    note("register_hotkey_with_fallback(" + hotkey + ", " + std::string(reason) + ")");
    return true;
  };
  s.register_dictation_hotkeys = [note](HotkeyRole role, const std::string& hotkey,
                                        std::string_view reason) {
    note("register_dictation_hotkeys(" + std::string(hotkey_role_name(role)) + ", " + hotkey +
         ", " + std::string(reason) + ")");
    return true;
  };
  s.reregister_dictation_hotkeys = [note] { note("reregister_dictation_hotkeys"); };
  s.set_escape_armed = [](bool) {};
  s.handle_hotkey_press = [note](HotkeyRole role) {
    note("handle_hotkey_press(" + std::string(hotkey_role_name(role)) + ")");
  };
  s.on_hotkey_released = [note] { note("on_hotkey_released"); };
  s.resume_paused_media = [note] { note("resume_paused_media"); };
  s.shutdown_local_servers = [note] { note("shutdown_local_servers"); };
  s.handle_system_wake = [note] { note("handle_system_wake"); };
  s.clear_session_caches = [note] { note("clear_session_caches"); };
  s.offline_account_changed = [note](shell::Shell*, const std::optional<std::string>& user_id) {
    note("offline_account_changed(" + user_id.value_or("none") + ")");
  };
  s.build_app_config = [note]() -> Result<std::vector<shell::WindowConfig>> {
    note("build_app_config");
    std::vector<shell::WindowConfig> windows(3);
    windows[0].label = "main";
    windows[1].label = "visualizer";
    windows[2].label = "tray-popover";
    return windows;
  };
  s.dispatch_command = [note](shell::CommandRequest& request) {
    note("dispatch_command(" + request.command + ")");
    return false;
  };
  return s;
}

}  // namespace sondrel::app
