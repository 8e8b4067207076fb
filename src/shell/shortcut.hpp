#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace sondrel::shell {

// The grammar of the global-shortcut facility (GlobalShortcuts): tokens joined by "+", any
// modifiers first ("Super"/"Meta"/"Command"/"Cmd", "Alt"/"Option", "Shift", "Control"/"Ctrl",
// any letter case), then exactly one key. Keys: "Space", letters ("A", "KeyA"), digits ("1",
// "Digit1"), "F1" to "F24", the named keys of a browser's key values ("Enter", "Tab", "Escape",
// "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "ArrowUp", "Pause",
// "PrintScreen", "ContextMenu", "ScrollLock"...), and the punctuation keys of a US layout as
// their characters (",", ".", "/", ";", "'", "[", "]", "\", "-", "=", "`") or as the characters
// Shift gives on them ("!" is the 1 key, "?" the slash key); key names ignore letter case.
enum ShortcutModifier : uint8_t {
  kShortcutSuper = 1,
  kShortcutAlt = 2,
  kShortcutShift = 4,
  kShortcutControl = 8,
};

// A parsed shortcut: its modifier set, its key as a Windows virtual-key code, and an id made of
// both. Two texts that name the same combination parse to equal values.
struct Shortcut {
  uint8_t modifiers = 0;  // ShortcutModifier bits
  uint16_t key_code = 0;
  uint32_t id = 0;

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

Result<Shortcut> parse_shortcut(std::string_view text);

// The one spelling of `shortcut` that the facility registers and reports: modifiers in the
// order Super, Control, Alt, Shift, then the key's name ("Control+Alt+Space", "Super+KeyA").
std::string shortcut_text(const Shortcut& shortcut);

}  // namespace sondrel::shell
