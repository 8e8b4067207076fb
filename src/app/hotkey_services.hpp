#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "app/core.hpp"
#include "audio_visualizer/visualizer_frame.hpp"
#include "bridge/dispatcher.hpp"
#include "dictation/capture_thread.hpp"
#include "dictation/dictation_session.hpp"
#include "hotkeys/foreground_app_name.hpp"
#include "hotkeys/modifier_hotkeys.hpp"
#include "hotkeys/role_hotkeys.hpp"
#include "platform/foreground_window.hpp"
#include "platform/keyboard_hook.hpp"
#include "shell/shell.hpp"

// The hotkey side of a running application: the role hotkeys, the keyboard-hook service, the
// session's application name and the overlay analysis, joined to the dictation session, the
// shell's global shortcuts and the settings changes.
namespace sondrel::app {

// The core's HotkeyRegistry: setup's global-shortcut handler, the registrations of the start-up
// and the settings handler, the attach step, and the overlay's Escape arming.
class HotkeyServices final : public HotkeyRegistry {
 public:
  // `core` and `hook` outlive this object. Presses and releases go to the core's
  // DictationControl, whichever session controller is installed there.
  HotkeyServices(Core& core, platform::KeyboardHook& hook);

  // The running shell, once setup has added its global shortcuts: registrations go to
  // `shortcuts`, modifier hotkey events to the shell's bus.
  void attach(shell::Shell& shell, shell::GlobalShortcuts* shortcuts);

  void on_global_shortcut(const std::string& shortcut, shell::ShortcutState state) override;
  void attach_global_shortcuts(shell::Shell& shell, shell::GlobalShortcuts* shortcuts) override;
  bool register_hotkey_with_fallback(const std::string& hotkey, std::string_view reason) override;
  bool register_dictation_hotkeys(HotkeyRole role, const std::string& hotkey,
                                  std::string_view reason) override;
  void reregister_dictation_hotkeys() override;
  void set_escape_armed(bool interactive) override;

  // Escape while the overlay is interactive, the command and system wake: the overlay's panic
  // reset (see connect_dictation_session); nothing before one is connected.
  void panic_reset_overlay();
  void set_panic_reset(std::function<void()> reset);

  // "audio-visualizer-frame" for one captured block; true when a frame went out.
  bool visualizer_frame(const dictation::LevelBlock& block);

  hotkeys::ModifierHotkeys modifiers;
  hotkeys::RoleHotkeys roles;
  hotkeys::SessionAppName session_app_name;
  audio_visualizer::AudioVisualizer visualizer;

 private:
  Core& core_;
  std::atomic<shell::Shell*> shell_{nullptr};
  std::mutex panic_mutex_;
  std::function<void()> panic_reset_;  // guarded by panic_mutex_
};

// The session's hooks that the hotkey side serves: modifier tracking reset, the foreground
// application's name and its per-session slot, the overlay's reset and panic reset.
void install_hotkey_hooks(dictation::DictationHooks& hooks, HotkeyServices& hotkeys,
                          platform::ForegroundWindow& foreground);

// Makes the panic reset that of `session`: the reset epoch advanced (logged), the follow-up and
// the recovery text cleared, "overlay-panic-reset" {epoch} emitted.
void connect_dictation_session(HotkeyServices& hotkeys, dictation::DictationSession& session,
                               shell::Shell& shell, std::function<void()> clear_follow_up);

// "detect_hotkey_conflicts", "handle_focused_window_hotkey" and "panic_reset_overlay".
void register_hotkey_commands(bridge::CommandRegistry& registry, HotkeyServices& hotkeys);

}  // namespace sondrel::app
