#include "app/setup.hpp"

#include "app/settings_readers.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "offline/engine.hpp"
#include "offline/local_servers.hpp"

namespace sondrel::app {
namespace {

constexpr auto kTaskbarIconDelay = std::chrono::milliseconds(350);
constexpr auto kOverlayInterval = std::chrono::seconds(2);

void register_role_hotkeys(Core& core, const RoleHotkeys& hotkeys) {
  HotkeyRegistry& s = *core.modules.hotkeys;
  if (!s.register_hotkey_with_fallback(hotkeys.dictation, "Startup")) {
    s.register_hotkey_with_fallback(std::string(kDefaultDictationHotkey), "StartupFallback");
  }
  if (!s.register_dictation_hotkeys(HotkeyRole::kCommand, hotkeys.command, "Startup")) {
    s.register_dictation_hotkeys(HotkeyRole::kCommand, std::string(kDefaultCommandHotkey),
                                 "StartupFallback");
  }
  if (!s.register_dictation_hotkeys(HotkeyRole::kTranslate, hotkeys.translate, "Startup")) {
    s.register_dictation_hotkeys(HotkeyRole::kTranslate, std::string(kDefaultTranslateHotkey),
                                 "StartupFallback");
  }
}

void subscribe_modifier_hotkeys(Core& core, shell::Shell& shell) {
  struct Subscription {
    const char* event;
    std::optional<HotkeyRole> press;  // none: a release
  };
  const Subscription subscriptions[] = {
      {"modifier-hotkey-pressed", HotkeyRole::kDictation},
      {"modifier-hotkey-released", std::nullopt},
      {"command-modifier-hotkey-pressed", HotkeyRole::kCommand},
      {"command-modifier-hotkey-released", std::nullopt},
      {"translate-modifier-hotkey-pressed", HotkeyRole::kTranslate},
      {"translate-modifier-hotkey-released", std::nullopt},
  };
  for (const Subscription& sub : subscriptions) {
    std::optional<HotkeyRole> role = sub.press;
    shell.listen(sub.event, [&core, role](const std::string&) {
      if (role) {
        core.modules.dictation->handle_hotkey_press(*role);
      } else {
        core.modules.dictation->on_hotkey_released();
      }
    });
  }
}

void load_environment_file(Core& core) {
  EnvLoadResult env = load_env_local(core.environment.working_folder, core.environment.env);
  log_info("Startup", env.loaded ? ".env.local loaded" : ".env.local not found");

  auto from_file = [&](std::string_view name) {
    return env.set_from_file.count(std::string(name)) > 0;
  };
  ServiceUrls urls = core.environment.lookup ? read_service_urls(core.environment.lookup, from_file)
                                             : read_service_urls_from_environment(from_file);
  for (const ServiceUrlSetting& setting : kServiceUrlSettings) {
    if (from_file(setting.variable) && urls.*setting.field == setting.default_url) {
      log_failure("Startup", std::string(setting.variable) +
                                 " from .env.local ignored: it may only name a loopback address");
    }
  }
  core.set_service_urls(std::move(urls));
}

}  // namespace

void set_visualizer_position_flag(Core& core, const shell::Json& value) {
  bool bottom = value.is_string() && value.get<std::string>() == "bottom";
  core.visualizer_notch_mode = !bottom;
}

void set_launch_at_login(shell::Shell& shell, bool enabled) {
  shell::LaunchAtLogin* facility = shell.launch_at_login();
  if (facility == nullptr) return;
  (void)(enabled ? facility->enable() : facility->disable());
}

void sync_launch_at_login(shell::Shell& shell, bool wanted) {
  shell::LaunchAtLogin* facility = shell.launch_at_login();
  if (facility == nullptr) return;
  bool current = facility->is_enabled().value_or(false);
  if (current != wanted) set_launch_at_login(shell, wanted);
}

Result<void> setup_app(Core& core, shell::Shell& shell) {
  const AppModules& m = core.modules;

  m.shell_services->attach_shell_services(shell);
  m.recent_history->prune_recent_history();
  m.updater->start_update_loop(shell);
  load_environment_file(core);

  Result<std::shared_ptr<shell::SettingsStore>> opened = shell.open_store(kSettingsFileName);
  shell::SettingsStore* store = opened ? opened->get() : nullptr;
  bool show_in_dock = read_bool_setting(store, "showInDock").value_or(true);
  if (std::optional<bool> sound = read_bool_setting(store, "soundEffects")) {
    core.sound_effects.set(*sound);
  }
  if (store != nullptr) {
    if (std::optional<shell::Json> position = store->get("devVisualizerPosition")) {
      set_visualizer_position_flag(core, *position);
    }
  }

  if (auto main = shell.window("main")) (void)main->set_skip_taskbar(!show_in_dock);

  shell.listen("setting-changed", [&core, &shell](const std::string& payload) {
    apply_setting_change(core, shell, payload);
  });

  SONDREL_TRY(m.desktop->build_tray(shell));

  core.start_background_thread([&core, &shell](const Core::StopAwareSleep& sleep) {
    if (!sleep(kTaskbarIconDelay)) return;
    shell.post_to_ui([&core, &shell] {
      if (auto main = shell.window("main")) core.modules.desktop->set_main_taskbar_icon(*main);
    });
  });

  m.desktop->position_visualizer_window(shell);
  if (auto overlay = shell.window("visualizer")) (void)overlay->set_ignore_cursor_events(true);
  m.desktop->apply_saved_chrome(shell);

  RoleHotkeys hotkeys = read_role_hotkeys(store);
  shell::GlobalShortcuts* shortcuts = SONDREL_TRY(
      shell.add_global_shortcuts([&core](const std::string& shortcut, shell::ShortcutState state) {
        core.modules.hotkeys->on_global_shortcut(shortcut, state);
      }));
  m.hotkeys->attach_global_shortcuts(shell, shortcuts);
  register_role_hotkeys(core, hotkeys);
  subscribe_modifier_hotkeys(core, shell);

  sync_launch_at_login(shell, read_bool_setting(store, "launchAtLogin").value_or(false));

  core.start_background_thread([&core, &shell](const Core::StopAwareSleep& sleep) {
    do {
      core.modules.desktop->position_visualizer_window(shell);
    } while (sleep(kOverlayInterval));
  });
  return {};
}

void on_second_instance(shell::Shell& shell) {
  log_info("SingleInstance", "Existing Sondrel instance detected; focusing current windows.");
  if (auto main = shell.window("main")) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  }
}

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  if (event.kind == Kind::kCloseRequested && window.label() == "main") {
    (void)window.hide();
    event.prevent_close();
  } else if (event.kind == Kind::kFocused && !event.focused && window.label() == "tray-popover") {
    (void)window.hide();
  }
}

void on_run_event(Core& core, shell::RunEvent event) {
  switch (event) {
    case shell::RunEvent::kExitRequested:
    case shell::RunEvent::kExit:
      core.modules.offline_engine->shutdown_local_servers();
      // The model servers end with the application, whichever module runs the offline mode.
      offline::shutdown_local_servers(*core.offline);
      break;
    case shell::RunEvent::kResumed:
      core.modules.dictation->handle_system_wake();
      break;
    case shell::RunEvent::kReady:
      break;
  }
}

void quit_app(shell::Shell& shell) { shell.exit(0); }

}  // namespace sondrel::app
