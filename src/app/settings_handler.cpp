#include <functional>
#include <map>

#include "app/settings_readers.hpp"
#include "app/setup.hpp"
#include "base/log.hpp"

namespace sondrel::app {
namespace {

void log_settings(const std::string& text) { log_info("Settings", text); }

std::string state_word(bool on) { return on ? "ENABLED" : "DISABLED"; }

void change_role_hotkey(Core& core, HotkeyRole role, const std::string& hotkey) {
  HotkeyRegistry& s = *core.modules.hotkeys;
  if (role == HotkeyRole::kDictation) {
    log_settings("Hotkey updated to " + hotkey);
    s.reregister_dictation_hotkeys();
    if (!s.register_hotkey_with_fallback(hotkey, "Settings")) {
      log_settings("Hotkey update failed; falling back to " + std::string(kDefaultDictationHotkey));
      s.register_hotkey_with_fallback(std::string(kDefaultDictationHotkey), "SettingsFallback");
    }
    return;
  }
  bool command = role == HotkeyRole::kCommand;
  std::string fallback(command ? kDefaultCommandHotkey : kDefaultTranslateHotkey);
  log_settings(std::string(command ? "Command" : "Translate") + " hotkey updated to " + hotkey);
  if (!s.register_dictation_hotkeys(role, hotkey, "Settings")) {
    log_settings(std::string(command ? "commandHotkey" : "translateHotkey") +
                 " update failed; falling back to " + fallback);
    s.register_dictation_hotkeys(role, fallback, "SettingsFallback");
  }
}

}  // namespace

void apply_setting_change(Core& core, shell::Shell& shell, const std::string& payload) {
  shell::Json parsed = shell::Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || !parsed.contains("key") || !parsed.contains("value")) return;
  const shell::Json& key_json = parsed["key"];
  if (!key_json.is_string()) return;
  const std::string key = key_json.get<std::string>();
  const shell::Json& value = parsed["value"];

  if (key == "hotkey" || key == "commandHotkey" || key == "translateHotkey") {
    if (!value.is_string()) return;
    HotkeyRole role = key == "hotkey"          ? HotkeyRole::kDictation
                      : key == "commandHotkey" ? HotkeyRole::kCommand
                                               : HotkeyRole::kTranslate;
    change_role_hotkey(core, role, value.get<std::string>());
  } else if (key == "showInDock") {
    if (!value.is_boolean()) return;
    auto main = shell.window("main");
    if (!main) return;
    bool shown = value.get<bool>();
    (void)main->set_skip_taskbar(!shown);
    log_settings(std::string("Taskbar visibility -> ") + (shown ? "shown" : "hidden"));
  } else if (key == "soundEffects") {
    if (!value.is_boolean()) return;
    core.sound_effects.set(value.get<bool>());
    log_settings("Dictation sound effects " + state_word(value.get<bool>()));
  } else if (key == "launchAtLogin") {
    if (!value.is_boolean()) return;
    set_launch_at_login(shell, value.get<bool>());
    log_settings(std::string("Launch at login -> ") + (value.get<bool>() ? "true" : "false"));
  } else if (key == "muteMusic") {
    if (!value.is_boolean()) return;
    log_settings("Mute music while dictating " + state_word(value.get<bool>()));
    if (!value.get<bool>()) core.modules.dictation->resume_paused_media();
  } else if (key == "inputDevice") {
    if (value.is_string()) {
      log_settings("Input device set to " + value.get<std::string>());
    } else if (value.is_null()) {
      log_settings("Input device reset to system default");
    }
  } else if (key == "language") {
    if (value.is_string()) log_settings("Language set to " + value.get<std::string>());
  } else if (key == "spokenCommands") {
    if (value.is_boolean()) log_settings("Spoken Commands " + state_word(value.get<bool>()));
  } else if (key == "dictationPromotesWithSelection") {
    if (value.is_boolean()) {
      log_settings("Dictation promotes with selection " + state_word(value.get<bool>()));
    }
  } else if (key == "devVisualizerPosition") {
    set_visualizer_position_flag(core, value);
    core.modules.desktop->position_visualizer_window(shell);
  }
}

}  // namespace sondrel::app
