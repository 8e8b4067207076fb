#include "hotkeys/hotkey_string.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace sondrel::hotkeys {
namespace {

struct ModifierToken {
  std::string_view token;
  ModifierKind kind;
  std::optional<Side> side;
};

constexpr auto kLeft = Side::kLeft;
constexpr auto kRight = Side::kRight;
using MK = ModifierKind;

// Exact, case-sensitive spellings; every other token is a key.
const std::array<ModifierToken, 31> kModifierTokens = {{
    {"Meta", MK::kCommand, std::nullopt},      {"Command", MK::kCommand, std::nullopt},
    {"MetaLeft", MK::kCommand, kLeft},         {"CommandLeft", MK::kCommand, kLeft},
    {"LeftCommand", MK::kCommand, kLeft},      {"MetaRight", MK::kCommand, kRight},
    {"CommandRight", MK::kCommand, kRight},    {"RightCommand", MK::kCommand, kRight},
    {"Alt", MK::kOption, std::nullopt},        {"Option", MK::kOption, std::nullopt},
    {"AltLeft", MK::kOption, kLeft},           {"OptionLeft", MK::kOption, kLeft},
    {"LeftOption", MK::kOption, kLeft},        {"AltRight", MK::kOption, kRight},
    {"OptionRight", MK::kOption, kRight},      {"RightOption", MK::kOption, kRight},
    {"Shift", MK::kShift, std::nullopt},       {"ShiftLeft", MK::kShift, kLeft},
    {"LeftShift", MK::kShift, kLeft},          {"ShiftRight", MK::kShift, kRight},
    {"RightShift", MK::kShift, kRight},        {"Ctrl", MK::kControl, std::nullopt},
    {"Control", MK::kControl, std::nullopt},   {"CtrlLeft", MK::kControl, kLeft},
    {"ControlLeft", MK::kControl, kLeft},      {"LeftControl", MK::kControl, kLeft},
    {"CtrlRight", MK::kControl, kRight},       {"ControlRight", MK::kControl, kRight},
    {"RightControl", MK::kControl, kRight},    {"Fn", MK::kFn, std::nullopt},
    {"CapsLock", MK::kCapsLock, std::nullopt},
}};

// Empty pieces are dropped, so a doubled, leading or trailing "+" changes nothing.
std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    std::string_view piece = trim(text.substr(start, plus - start));
    if (!piece.empty()) tokens.push_back(piece);
    start = plus + 1;
  }
  return tokens;
}

std::string_view kind_name(ModifierKind kind) {
  switch (kind) {
    case MK::kCommand:
      return "Command";
    case MK::kOption:
      return "Option";
    case MK::kShift:
      return "Shift";
    case MK::kControl:
      return "Control";
    case MK::kFn:
      return "Fn";
    case MK::kCapsLock:
      return "CapsLock";
  }
  return "Control";
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool ParsedHotkey::side_specific() const {
  return std::any_of(modifiers.begin(), modifiers.end(),
                     [](const ModifierRequirement& r) { return r.side.has_value(); });
}

std::optional<ParsedHotkey> parse_hotkey(std::string_view text) {
  ParsedHotkey hotkey;
  for (std::string_view token : split_tokens(text)) {
    auto modifier = std::find_if(kModifierTokens.begin(), kModifierTokens.end(),
                                 [token](const ModifierToken& m) { return m.token == token; });
    if (modifier != kModifierTokens.end()) {
      hotkey.modifiers.push_back({modifier->kind, modifier->side});
    } else if (hotkey.key) {
      return std::nullopt;
    } else {
      hotkey.key = std::string(token);
    }
  }
  if (hotkey.modifiers.empty() && !hotkey.key) return std::nullopt;
  return hotkey;
}

std::optional<shell::Shortcut> format_hotkey(const ParsedHotkey& hotkey) {
  if (!hotkey.key) return std::nullopt;
  std::vector<std::string_view> names;
  for (const ModifierRequirement& requirement : hotkey.modifiers) {
    std::string_view name;
    switch (requirement.kind) {
      case MK::kCommand:
        name = "Super";
        break;
      case MK::kOption:
        name = "Alt";
        break;
      case MK::kShift:
        name = "Shift";
        break;
      case MK::kControl:
        name = "Control";
        break;
      case MK::kFn:
      case MK::kCapsLock:
        return std::nullopt;
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string text;
  for (std::string_view name : names) {
    text += name;
    text += '+';
  }
  text += *hotkey.key;
  Result<shell::Shortcut> shortcut = shell::parse_shortcut(text);
  if (!shortcut) return std::nullopt;
  return *shortcut;
}

std::string debug_form(const ModifierRequirement& requirement) {
  std::string side = !requirement.side                  ? "None"
                     : *requirement.side == Side::kLeft ? "Some(Left)"
                                                        : "Some(Right)";
  return "ModifierRequirement { kind: " + std::string(kind_name(requirement.kind)) +
         ", side: " + side + " }";
}

std::string debug_form(const ParsedHotkey& hotkey) {
  std::string out = "ParsedHotkey { modifiers: [";
  for (size_t i = 0; i < hotkey.modifiers.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_form(hotkey.modifiers[i]);
  }
  out += "], key: ";
  out += hotkey.key ? "Some(" + debug_quoted(*hotkey.key) + ")" : "None";
  out += " }";
  return out;
}

std::optional<std::pair<uint32_t, uint32_t>> hotkey_conflict_key(std::string_view text) {
  std::optional<ParsedHotkey> hotkey = parse_hotkey(text);
  if (!hotkey || hotkey->modifiers.empty()) return std::nullopt;
  uint32_t flags = 0;
  for (const ModifierRequirement& requirement : hotkey->modifiers) {
    switch (requirement.kind) {
      case MK::kCommand:
        flags |= 0x100000;
        break;
      case MK::kOption:
        flags |= 0x80000;
        break;
      case MK::kControl:
        flags |= 0x40000;
        break;
      case MK::kShift:
        flags |= 0x20000;
        break;
      case MK::kFn:
      case MK::kCapsLock:
        return std::nullopt;
    }
  }
  if (!hotkey->key) return std::nullopt;
  std::string_view key = *hotkey->key;
  if (equal_ignoring_ascii_case(key, "space")) return std::pair<uint32_t, uint32_t>{flags, 32};
  if (key.starts_with("Key")) {
    key.remove_prefix(3);
  } else if (key.starts_with("Digit")) {
    key.remove_prefix(5);
  }
  if (key.size() != 1) return std::nullopt;
  const char c = key[0];
  if (c >= '0' && c <= '9') return std::pair<uint32_t, uint32_t>{flags, uint32_t(c)};
  if (is_ascii_letter(c)) {
    return std::pair<uint32_t, uint32_t>{flags, uint32_t(ascii_lowercase(key)[0])};
  }
  return std::nullopt;
}

namespace {

struct KnownSystemShortcut {
  uint32_t flags;
  uint32_t key_code;
  std::string_view owner;
  std::optional<std::string_view> in_app_action;
};

// No system shortcut on this platform is known to clash with a hotkey; the table stays so that
// one can be added without touching the lookup.
constexpr std::array<KnownSystemShortcut, 0> KNOWN_SYSTEM_SHORTCUTS = {};

}  // namespace

std::vector<std::optional<bridge::HotkeyConflict>> detect_hotkey_conflicts(
    const std::vector<std::string>& hotkeys) {
  std::vector<std::optional<bridge::HotkeyConflict>> out;
  out.reserve(hotkeys.size());
  for (const std::string& text : hotkeys) {
    std::optional<bridge::HotkeyConflict> conflict;
    if (auto key = hotkey_conflict_key(text)) {
      for (const KnownSystemShortcut& row : KNOWN_SYSTEM_SHORTCUTS) {
        if (row.flags == key->first && row.key_code == key->second) {
          conflict = bridge::HotkeyConflict{
              std::string(row.owner),
              row.in_app_action ? std::optional<std::string>(std::string(*row.in_app_action))
                                : std::nullopt};
          break;
        }
      }
    }
    out.push_back(std::move(conflict));
  }
  return out;
}

}  // namespace sondrel::hotkeys
