#include "app/app_modules.hpp"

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

void StandInDictationControl::handle_hotkey_press(HotkeyRole role) {
  note("handle_hotkey_press(" + std::string(hotkey_role_name(role)) + ")");
}
void StandInDictationControl::on_hotkey_released() { note("on_hotkey_released"); }
void StandInDictationControl::handle_system_wake() { note("handle_system_wake"); }
void StandInDictationControl::resume_paused_media() { note("resume_paused_media"); }

void StandInDictationReset::advance_reset_epoch() { note("advance_reset_epoch"); }
void StandInDictationReset::cancel_active_dictation() { note("cancel_active_dictation"); }

void StandInSessionCaches::clear_session_caches() { note("clear_session_caches"); }

void StandInRecentHistoryStore::prune_recent_history() { note("prune_recent_history"); }
void StandInRecentHistoryStore::recent_clear() { note("recent_clear"); }

void StandInUpdater::start_update_loop(shell::Shell&) { note("check_update_loop"); }

Result<void> StandInDesktopIntegration::build_tray(shell::Shell&) {
  note("build_tray");
  return {};
}
void StandInDesktopIntegration::set_main_taskbar_icon(shell::Window&) {
  note("set_main_taskbar_icon");
}
void StandInDesktopIntegration::position_visualizer_window(shell::Shell&) {
  note("position_visualizer_window");
}
void StandInDesktopIntegration::apply_saved_chrome(shell::Shell&) { note("apply_saved_chrome"); }

void StandInHotkeyRegistry::on_global_shortcut(const std::string& shortcut,
                                               shell::ShortcutState state) {
  note("on_global_shortcut(" + shortcut +
       (state == shell::ShortcutState::kPressed ? ", pressed)" : ", released)"));
}
bool StandInHotkeyRegistry::register_hotkey_with_fallback(const std::string& hotkey,
                                                          std::string_view reason) {
  note("register_hotkey_with_fallback(" + hotkey + ", " + std::string(reason) + ")");
  return true;
}
bool StandInHotkeyRegistry::register_dictation_hotkeys(HotkeyRole role, const std::string& hotkey,
                                                       std::string_view reason) {
  note("register_dictation_hotkeys(" + std::string(hotkey_role_name(role)) + ", " + hotkey + ", " +
       std::string(reason) + ")");
  return true;
}
void StandInHotkeyRegistry::reregister_dictation_hotkeys() { note("reregister_dictation_hotkeys"); }

void StandInOfflineEngine::offline_account_changed(shell::Shell*,
                                                   const std::optional<std::string>& user_id) {
  note("offline_account_changed(" + user_id.value_or("none") + ")");
}
void StandInOfflineEngine::shutdown_local_servers() { note("shutdown_local_servers"); }

Result<std::vector<shell::WindowConfig>> StandInAppConfiguration::build_app_config() {
  note("build_app_config");
  std::vector<shell::WindowConfig> windows(3);
  windows[0].label = "main";
  windows[1].label = "visualizer";
  windows[2].label = "tray-popover";
  return windows;
}

bool StandInCommandDispatch::dispatch_command(shell::CommandRequest& request) {
  note("dispatch_command(" + request.command + ")");
  return false;
}

StandInModules::StandInModules(std::shared_ptr<CallJournal> journal)
    : shell_services(journal),
      dictation(journal),
      dictation_reset(journal),
      session_caches(journal),
      recent_history(journal),
      updater(journal),
      desktop(journal),
      hotkeys(journal),
      offline_engine(journal),
      configuration(journal),
      commands(journal) {}

AppModules StandInModules::modules() {
  return {
      .shell_services = &shell_services,
      .dictation = &dictation,
      .dictation_reset = &dictation_reset,
      .session_caches = &session_caches,
      .recent_history = &recent_history,
      .updater = &updater,
      .desktop = &desktop,
      .hotkeys = &hotkeys,
      .offline_engine = &offline_engine,
      .configuration = &configuration,
      .commands = &commands,
  };
}

}  // namespace sondrel::app
