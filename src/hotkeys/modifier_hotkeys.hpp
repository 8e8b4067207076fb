#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/sequence.hpp"
#include "hotkeys/hotkey_role.hpp"
#include "hotkeys/hotkey_string.hpp"
#include "platform/keyboard_hook.hpp"

// Modifier-only hotkeys, the side check of side-specific hotkeys and the overlay's Escape, served
// by the low-level keyboard hook. The hook never swallows a key.
namespace sondrel::hotkeys {

using HeldModifiers = std::set<ModifierRequirement>;

// The held entry a key stands for (Caps Lock, both Windows keys, Shift, Control and Alt by side);
// none for every other key. No key stands for Fn.
std::optional<ModifierRequirement> held_entry_for(uint16_t virtual_key);

// Keys the system marks as synthesised, or that this process injected itself, are not looked at.
bool is_ignored_key_event(const platform::KeyEvent& event);

// Every requirement is held: a sideless Command, Option, Shift or Control by either side, anything
// else (a side given, Fn, Caps Lock) exactly. Extra held modifiers do not matter.
bool modifiers_satisfied(const ParsedHotkey& hotkey, const HeldModifiers& held);

// A modifier-only role hotkey started or stopped being held.
struct ModifierEdge {
  HotkeyRole role = HotkeyRole::kDictation;
  bool pressed = false;
  friend bool operator==(const ModifierEdge&, const ModifierEdge&) = default;
};

// The edge detector: one pass over the bindings against the held set, updating `active` (a flag
// is created false when missing). Bindings with a key only get their flag; modifier-only ones
// report a rising edge once and a falling edge once.
std::vector<ModifierEdge> evaluate_modifier_edges(
    const std::map<HotkeyRole, ParsedHotkey>& bindings, const HeldModifiers& held,
    std::map<HotkeyRole, bool>& active);

// "modifier-hotkey-pressed", "command-modifier-hotkey-released", ...
std::string_view modifier_edge_event(ModifierEdge edge);

// The running service: the bindings, the held set, the active flags, the one-shot Escape, the
// keyboard hook and the event loop that evaluates on its own sequence ("hotkey-events", owned by
// this object and started with the first hook start).
//
// Threads: the hook handler runs on the hook's thread and only updates the held set and posts
// an event to the sequence; evaluation, logging, `emit` and `on_escape` run on the sequence, in
// the order the events came. Events not yet evaluated when the object goes are dropped. Every
// public member may be called from any thread. Locks: the bindings, the active flags and the held
// set each have their own, held only to copy or change them (bindings before flags when both).
class ModifierHotkeys {
 public:
  using Emit = std::function<void(std::string_view event)>;  // payload null

  // `hook` outlives this object. `on_escape` is the panic reset of the overlay.
  ModifierHotkeys(platform::KeyboardHook& hook, Emit emit, std::function<void()> on_escape);
  // Stops the hook and ends the event loop.
  ~ModifierHotkeys();

  ModifierHotkeys(const ModifierHotkeys&) = delete;
  ModifierHotkeys& operator=(const ModifierHotkeys&) = delete;

  // Binds `hotkey` to `role` (none removes the binding), then starts the hook when needed.
  void set_modifier_binding(HotkeyRole role, std::optional<ParsedHotkey> hotkey);
  // Removes the dictation binding; when no binding is left, the tracking is reset. The hook
  // keeps running.
  void clear_dictation_modifier_binding();
  // Empties the held set and lowers every active flag without emitting releases.
  void reset_modifier_tracking();
  bool modifiers_satisfied(const ParsedHotkey& hotkey) const;

  // The overlay became interactive (true) or stopped being so. Arming starts the hook.
  void set_escape_armed(bool armed);
  // Starts the hook and the event loop once there is something to serve; after the hook could
  // not be installed, the next call tries again.
  void start_keyboard_hook();
  bool hook_started() const { return hook_started_.load(); }

  // Waits until every event queued so far has been evaluated. For tests.
  void drain();
  HeldModifiers held_modifiers() const;

 private:
  // A change carries the held set as it was right after it, so that every edge is seen even
  // when keys come faster than the loop evaluates them.
  struct HookEvent {
    enum class Kind { kModifiersChanged, kEscape };
    Kind kind = Kind::kModifiersChanged;
    HeldModifiers held;
  };

  void on_key_event(const platform::KeyEvent& event);  // the hook thread
  void post(HookEvent event);
  void evaluate(const HeldModifiers& held);  // sequence

  platform::KeyboardHook& hook_;
  const Emit emit_;
  const std::function<void()> on_escape_;

  std::mutex bindings_mutex_;
  std::map<HotkeyRole, ParsedHotkey> bindings_;  // guarded by bindings_mutex_
  std::mutex active_mutex_;
  std::map<HotkeyRole, bool> active_;  // guarded by active_mutex_
  mutable std::mutex held_mutex_;
  HeldModifiers held_;  // guarded by held_mutex_

  std::atomic<bool> escape_armed_{false};
  std::atomic<bool> hook_started_{false};

  // Started with the first hook start, stopped by the destructor; the pointer is guarded by
  // events_mutex_.
  std::mutex events_mutex_;
  std::unique_ptr<Sequence> events_;
};

}  // namespace sondrel::hotkeys
