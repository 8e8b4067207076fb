#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/payloads.hpp"
#include "shell/shortcut.hpp"

// Hotkey texts as the settings hold them ("Control+Alt+Space", "ControlLeft+Shift"), their
// parsed form, and the generic shortcut the global-shortcut facility registers. Pure functions.
namespace sondrel::hotkeys {

enum class ModifierKind : uint8_t {
  kCommand = 0,  // the Windows logo (Super) key
  kOption = 1,   // Alt
  kShift = 2,
  kControl = 3,
  kFn = 4,
  kCapsLock = 5,
};
enum class Side : uint8_t { kLeft, kRight };

// One required modifier; no side means either side satisfies it.
struct ModifierRequirement {
  ModifierKind kind = ModifierKind::kControl;
  std::optional<Side> side;

  friend bool operator==(const ModifierRequirement&, const ModifierRequirement&) = default;
  friend auto operator<=>(const ModifierRequirement&, const ModifierRequirement&) = default;
};

struct ParsedHotkey {
  std::vector<ModifierRequirement> modifiers;  // in the order of the text, duplicates kept
  std::optional<std::string> key;              // the key token as written, trimmed

  bool modifier_only() const { return !key.has_value(); }
  bool side_specific() const;
  bool generic() const { return !side_specific(); }

  friend bool operator==(const ParsedHotkey&, const ParsedHotkey&) = default;
};

// None when the text is not a hotkey: no token at all, or a second key token.
std::optional<ParsedHotkey> parse_hotkey(std::string_view text);

// The generic shortcut of a hotkey with a key: sides dropped, each modifier named once in the
// order it first appears, parsed by the facility's own grammar. None without a key, with an Fn
// or Caps Lock requirement, or when the facility does not know the key.
std::optional<shell::Shortcut> format_hotkey(const ParsedHotkey& hotkey);

// The debug form log lines print, e.g.
// ParsedHotkey { modifiers: [ModifierRequirement { kind: Control, side: Some(Left) }], key: None }
std::string debug_form(const ModifierRequirement& requirement);
std::string debug_form(const ParsedHotkey& hotkey);

// The key of the system-shortcut conflict table: (modifier flags, key code).
std::optional<std::pair<uint32_t, uint32_t>> hotkey_conflict_key(std::string_view text);

// One entry per text, in order: the first known system shortcut with the same conflict key.
std::vector<std::optional<bridge::HotkeyConflict>> detect_hotkey_conflicts(
    const std::vector<std::string>& hotkeys);

}  // namespace sondrel::hotkeys
