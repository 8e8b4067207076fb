#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "hotkeys/hotkey_role.hpp"
#include "hotkeys/hotkey_string.hpp"
#include "hotkeys/modifier_hotkeys.hpp"
#include "shell/shell.hpp"
#include "shell/shortcut.hpp"

// The three role hotkeys: how each is registered (with the global-shortcut facility, with the
// keyboard hook, or both), and the facility's pressed and released events turned into presses and
// releases of dictations.
namespace sondrel::hotkeys {

struct HotkeyRegistration {
  enum class Mode {
    kStandard,      // a generic hotkey with a key, registered with the facility as it is
    kModifierOnly,  // served by the keyboard hook alone
    kHybrid,        // a side-specific hotkey with a key: its generic form registered, sides checked
  };
  Mode mode = Mode::kStandard;
  std::string text;          // the hotkey text as given
  shell::Shortcut shortcut;  // kStandard, kHybrid: what the facility registered
  ParsedHotkey hotkey;       // kModifierOnly, kHybrid
  bool held = false;         // kHybrid: a press was taken and its release is due

  friend bool operator==(const HotkeyRegistration&, const HotkeyRegistration&) = default;
};

// What a role's hotkey does when it goes down or up.
struct HotkeyActions {
  std::function<void(HotkeyRole role)> press;
  std::function<void()> release;
};

inline constexpr std::string_view kFocusedHotkeyWindowError =
    "focused hotkey events are only accepted from the main window";

// Threads: registrations run on the setup path and in the settings listener (one at a time);
// `on_global_shortcut` on the facility's event thread; `handle_focused_window_hotkey` on the
// command thread. Each role's record has its own lock, held only to read, compare, take or write
// it, never while the facility or the keyboard hook is called, nor while `actions` run.
class RoleHotkeys {
 public:
  // `modifiers` outlives this object.
  RoleHotkeys(ModifierHotkeys& modifiers, HotkeyActions actions);

  // The facility that registrations go to; null until the shell has added it.
  void attach(shell::GlobalShortcuts* facility);

  // The dictation role. Refuses a text that collides with the command or the translate hotkey.
  // On false the previous dictation registration is kept (registered again if
  // `reregister_dictation_hotkeys` had released it), so the role never ends up without a hotkey
  // once one was registered.
  bool register_hotkey_with_fallback(const std::string& text, std::string_view label);
  // The command or the translate role: releases the role's registration, then registers `text`
  // unless it collides with another role's. On false the role has no hotkey.
  bool register_dictation_hotkeys(HotkeyRole role, const std::string& text, std::string_view label);
  // Releases the dictation registration; the record stays for later collision checks.
  void reregister_dictation_hotkeys();

  // The facility's event for `shortcut` (a text it registered). Roles are tried in the order
  // translate, command, dictation; the first match wins.
  void on_global_shortcut(const std::string& shortcut, shell::ShortcutState state);

  // "handle_focused_window_hotkey": a role hotkey typed into the focused main window.
  Result<void> handle_focused_window_hotkey(std::string_view window_label, std::string_view role,
                                            bool pressed);

  HotkeyRegistration dictation_registration() const;
  std::optional<HotkeyRegistration> role_registration(HotkeyRole role) const;

 private:
  struct Slot {
    mutable std::mutex mutex;
    std::optional<HotkeyRegistration> value;  // guarded by mutex
  };

  Slot& slot(HotkeyRole role);
  const Slot& slot(HotkeyRole role) const;
  // Registers `registration` for `role` with the facility and the hook; the error is the
  // facility's.
  Result<void> activate(HotkeyRole role, const HotkeyRegistration& registration);
  void release(HotkeyRole role, const HotkeyRegistration& registration);
  bool collides(const ParsedHotkey& hotkey, HotkeyRole other) const;
  // After a failed dictation registration: registers the kept record again when it was released.
  void keep_previous_dictation(std::string_view label);
  // Pressed or released against one slot; true when it matched.
  bool match(HotkeyRole role, const shell::Shortcut& shortcut, shell::ShortcutState state);

  ModifierHotkeys& modifiers_;
  const HotkeyActions actions_;
  std::atomic<shell::GlobalShortcuts*> facility_{nullptr};

  Slot dictation_;  // never empty
  Slot command_;
  Slot translate_;
  // Whether the dictation record is registered now; false before the first registration (the
  // record then holds the unregistered Alt+Space) and after a release. Guarded by
  // dictation_.mutex.
  bool dictation_live_ = false;
  bool dictation_placeholder_ = true;  // guarded by dictation_.mutex
};

}  // namespace sondrel::hotkeys
