#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "hotkeys/hotkey_role.hpp"
#include "offline/engine_host.hpp"
#include "shell/shell.hpp"

// What start-up, the run events, the settings handler and the commands ask of the neighbouring
// modules, one small interface per module that provides it. Each has a stand-in (StandIn...)
// that records its calls in a CallJournal and succeeds; a Core starts on the stand-ins and
// install_app_modules puts the real modules in their place.
namespace sondrel::app {

using hotkeys::HotkeyRole;
std::string_view hotkey_role_name(HotkeyRole role);

// The objects that live only while the shell does (app/dictation_services): setup builds them
// first thing, the end of the run drops them before the shell goes.
class ShellServices {
 public:
  virtual ~ShellServices() = default;
  virtual void attach_shell_services(shell::Shell& shell) = 0;
  virtual void detach_shell_services() = 0;
};

// The dictation controller (dictation/dictation_session, through app/dictation_services).
class DictationControl {
 public:
  virtual ~DictationControl() = default;
  virtual void handle_hotkey_press(HotkeyRole role) = 0;
  virtual void on_hotkey_released() = 0;
  virtual void handle_system_wake() = 0;
  // "Mute music while dictating" was turned off: brings back what the dictation paused.
  virtual void resume_paused_media() = 0;
};

// The dictation session as the offline engine's stop reaches it (DictationServices, from the
// running session and its finishing pipeline).
class DictationReset {
 public:
  virtual ~DictationReset() = default;
  virtual offline::NewestDictation newest_dictation() = 0;
  virtual void advance_reset_epoch() = 0;
  // Ends a recording local session without pasting anything; waits for the dictation sequence.
  virtual void cancel_active_dictation() = 0;
};

// What a dictation keeps for recovery (DictationServices, from the running session).
class SessionCaches {
 public:
  virtual ~SessionCaches() = default;
  // Drops it, so that it never reaches another account.
  virtual void clear_session_caches() = 0;
};

// The recent-dictation history (recent_history, through app/dictation_services).
class RecentHistoryStore {
 public:
  virtual ~RecentHistoryStore() = default;
  virtual void prune_recent_history() = 0;
  // Empties it (at sign-out, so the next account sees none of it).
  virtual void recent_clear() = 0;
};

// Self-update (updater/self_update): setup starts its background check on the running shell,
// the end of the run stops it.
class Updater {
 public:
  virtual ~Updater() = default;
  virtual void start_update_loop(shell::Shell& shell) = 0;
  virtual void stop_update_loop() = 0;
};

// The shell's own small services (desktop/desktop_services).
class DesktopIntegration {
 public:
  virtual ~DesktopIntegration() = default;
  // Builds the tray icon and keeps its handle in the application state.
  virtual Result<void> build_tray(shell::Shell& shell) = 0;
  virtual void set_main_taskbar_icon(shell::Window& main) = 0;
  virtual void position_visualizer_window(shell::Shell& shell) = 0;
  // Reads the saved chrome theme and applies it to the windows.
  virtual void apply_saved_chrome(shell::Shell& shell) = 0;
};

// The global and role hotkeys (app/hotkey_services).
class HotkeyRegistry {
 public:
  virtual ~HotkeyRegistry() = default;
  virtual void on_global_shortcut(const std::string& shortcut, shell::ShortcutState state) = 0;
  // Hands the global-shortcut facility setup has just added (and the running shell) to the
  // hotkey registrations, before any of them runs.
  virtual void attach_global_shortcuts(shell::Shell& shell, shell::GlobalShortcuts* shortcuts) = 0;
  virtual bool register_hotkey_with_fallback(const std::string& hotkey,
                                             std::string_view reason) = 0;
  virtual bool register_dictation_hotkeys(HotkeyRole role, const std::string& hotkey,
                                          std::string_view reason) = 0;
  virtual void reregister_dictation_hotkeys() = 0;
  // The overlay became interactive (true) or stopped being so: arms or disarms its one Escape.
  virtual void set_escape_armed(bool interactive) = 0;
};

// The offline speech engine and its local servers. It is not built yet: only the stand-in runs.
class OfflineEngine {
 public:
  virtual ~OfflineEngine() = default;
  // The account the application now serves (none: signed out).
  virtual void offline_account_changed(shell::Shell* shell,
                                       const std::optional<std::string>& user_id) = 0;
  virtual void shutdown_local_servers() = 0;
};

// The windows of the compiled configuration (app/run_app: ContextConfiguration).
class AppConfiguration {
 public:
  virtual ~AppConfiguration() = default;
  // On the configuration thread, once.
  virtual Result<std::vector<shell::WindowConfig>> build_app_config() = 0;
};

// The web UI's commands (app/app_commands: RegistryDispatch).
class CommandDispatch {
 public:
  virtual ~CommandDispatch() = default;
  // False when no command of that name exists.
  virtual bool dispatch_command(shell::CommandRequest& request) = 0;
};

// One provider per interface. In a Core every pointer is set (a stand-in until replaced); the
// providers outlive the core's use of them.
struct AppModules {
  ShellServices* shell_services = nullptr;
  DictationControl* dictation = nullptr;
  DictationReset* dictation_reset = nullptr;
  SessionCaches* session_caches = nullptr;
  RecentHistoryStore* recent_history = nullptr;
  Updater* updater = nullptr;
  DesktopIntegration* desktop = nullptr;
  HotkeyRegistry* hotkeys = nullptr;
  OfflineEngine* offline_engine = nullptr;
  AppConfiguration* configuration = nullptr;
  CommandDispatch* commands = nullptr;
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

// The stand-ins record each call in the journal (when there is one) and succeed: registrations
// report success, the configuration has the three start-up windows, and no command is handled.
// A test that wants one answer changed derives from the stand-in and overrides that call.
class StandIn {
 public:
  explicit StandIn(std::shared_ptr<CallJournal> journal) : journal_(std::move(journal)) {}

 protected:
  void note(std::string call) const {
    if (journal_) journal_->record(std::move(call));
  }

 private:
  std::shared_ptr<CallJournal> journal_;
};

// Attaches and detaches nothing, silently.
class StandInShellServices : public ShellServices, protected StandIn {
 public:
  using StandIn::StandIn;
  void attach_shell_services(shell::Shell&) override {}
  void detach_shell_services() override {}
};

class StandInDictationControl : public DictationControl, protected StandIn {
 public:
  using StandIn::StandIn;
  void handle_hotkey_press(HotkeyRole role) override;
  void on_hotkey_released() override;
  void handle_system_wake() override;
  void resume_paused_media() override;
};

// No session: nothing is recording or being finished.
class StandInDictationReset : public DictationReset, protected StandIn {
 public:
  using StandIn::StandIn;
  offline::NewestDictation newest_dictation() override { return {}; }
  void advance_reset_epoch() override;
  void cancel_active_dictation() override;
};

class StandInSessionCaches : public SessionCaches, protected StandIn {
 public:
  using StandIn::StandIn;
  void clear_session_caches() override;
};

class StandInRecentHistoryStore : public RecentHistoryStore, protected StandIn {
 public:
  using StandIn::StandIn;
  void prune_recent_history() override;
  void recent_clear() override;
};

class StandInUpdater : public Updater, protected StandIn {
 public:
  using StandIn::StandIn;
  void start_update_loop(shell::Shell& shell) override;
  void stop_update_loop() override {}
};

class StandInDesktopIntegration : public DesktopIntegration, protected StandIn {
 public:
  using StandIn::StandIn;
  Result<void> build_tray(shell::Shell& shell) override;
  void set_main_taskbar_icon(shell::Window& main) override;
  void position_visualizer_window(shell::Shell& shell) override;
  void apply_saved_chrome(shell::Shell& shell) override;
};

class StandInHotkeyRegistry : public HotkeyRegistry, protected StandIn {
 public:
  using StandIn::StandIn;
  void on_global_shortcut(const std::string& shortcut, shell::ShortcutState state) override;
  void attach_global_shortcuts(shell::Shell&, shell::GlobalShortcuts*) override {}
  bool register_hotkey_with_fallback(const std::string& hotkey, std::string_view reason) override;
  bool register_dictation_hotkeys(HotkeyRole role, const std::string& hotkey,
                                  std::string_view reason) override;
  void reregister_dictation_hotkeys() override;
  void set_escape_armed(bool) override {}
};

class StandInOfflineEngine : public OfflineEngine, protected StandIn {
 public:
  using StandIn::StandIn;
  void offline_account_changed(shell::Shell* shell,
                               const std::optional<std::string>& user_id) override;
  void shutdown_local_servers() override;
};

class StandInAppConfiguration : public AppConfiguration, protected StandIn {
 public:
  using StandIn::StandIn;
  Result<std::vector<shell::WindowConfig>> build_app_config() override;
};

class StandInCommandDispatch : public CommandDispatch, protected StandIn {
 public:
  using StandIn::StandIn;
  bool dispatch_command(shell::CommandRequest& request) override;
};

// One stand-in of each, on one journal.
struct StandInModules {
  explicit StandInModules(std::shared_ptr<CallJournal> journal);
  AppModules modules();

  StandInShellServices shell_services;
  StandInDictationControl dictation;
  StandInDictationReset dictation_reset;
  StandInSessionCaches session_caches;
  StandInRecentHistoryStore recent_history;
  StandInUpdater updater;
  StandInDesktopIntegration desktop;
  StandInHotkeyRegistry hotkeys;
  StandInOfflineEngine offline_engine;
  StandInAppConfiguration configuration;
  StandInCommandDispatch commands;
};

}  // namespace sondrel::app
