#include "shell/shortcut.hpp"

#include <array>
#include <optional>
#include <vector>

#include "base/text.hpp"

namespace sondrel::shell {
namespace {

struct NamedKey {
  std::string_view name;  // the spelling shortcut_text writes
  uint16_t key_code;
  std::string_view alias = {};
};

// Browser key values and key codes, so that whatever the settings page recorded parses here.
constexpr std::array<NamedKey, 30> kNamedKeys = {{
    {"Space", 32},
    {"Enter", 13, "Return"},
    {"Tab", 9},
    {"Escape", 27, "Esc"},
    {"Backspace", 8},
    {"Delete", 46},
    {"Insert", 45},
    {"Home", 36},
    {"End", 35},
    {"PageUp", 33},
    {"PageDown", 34},
    {"ArrowLeft", 37, "Left"},
    {"ArrowUp", 38, "Up"},
    {"ArrowRight", 39, "Right"},
    {"ArrowDown", 40, "Down"},
    {"Pause", 19},
    {"PrintScreen", 44},
    {"ContextMenu", 93},
    {"ScrollLock", 145},
    {"Semicolon", 186, ";"},
    {"Equal", 187, "="},
    {"Comma", 188, ","},
    {"Minus", 189, "-"},
    {"Period", 190, "."},
    {"Slash", 191, "/"},
    {"Backquote", 192, "`"},
    {"BracketLeft", 219, "["},
    {"Backslash", 220, "\\"},
    {"BracketRight", 221, "]"},
    {"Quote", 222, "'"},
}};

// What a browser reports as the key while Shift is held, on a US layout: the shortcut is the
// key under it (Shift is already among the modifiers).
constexpr std::array<std::pair<char, uint16_t>, 20> kShiftedKeys = {{
    {'!', '1'}, {'@', '2'}, {'#', '3'}, {'$', '4'}, {'%', '5'}, {'^', '6'}, {'&', '7'},
    {'*', '8'}, {'(', '9'}, {')', '0'}, {'_', 189}, {'{', 219}, {'}', 221}, {'|', 220},
    {':', 186}, {'"', 222}, {'<', 188}, {'>', 190}, {'?', 191}, {'~', 192},
}};

std::optional<uint8_t> modifier_for(std::string_view token) {
  for (std::string_view name : {"super", "meta", "command", "cmd"}) {
    if (equal_ignoring_ascii_case(token, name)) return kShortcutSuper;
  }
  for (std::string_view name : {"alt", "option"}) {
    if (equal_ignoring_ascii_case(token, name)) return kShortcutAlt;
  }
  if (equal_ignoring_ascii_case(token, "shift")) return kShortcutShift;
  for (std::string_view name : {"control", "ctrl"}) {
    if (equal_ignoring_ascii_case(token, name)) return kShortcutControl;
  }
  return std::nullopt;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint16_t> key_code_for(std::string_view token) {
  for (const NamedKey& key : kNamedKeys) {
    if (equal_ignoring_ascii_case(token, key.name) ||
        (!key.alias.empty() && equal_ignoring_ascii_case(token, key.alias))) {
      return key.key_code;
    }
  }
  if (token.size() == 1) {
    for (auto [shifted, key_code] : kShiftedKeys) {
      if (token[0] == shifted) return key_code;
    }
  }
  std::string_view rest = token;
  if (rest.size() == 4 && equal_ignoring_ascii_case(rest.substr(0, 3), "key"))
    rest.remove_prefix(3);
  if (rest.size() == 6 && equal_ignoring_ascii_case(rest.substr(0, 5), "digit")) {
    rest.remove_prefix(5);
  }
  if (rest.size() == 1 && is_ascii_letter(rest[0])) {
    return static_cast<uint16_t>(ascii_lowercase(rest)[0] - 'a' + 'A');
  }
  if (rest.size() == 1 && is_ascii_digit(rest[0])) return static_cast<uint16_t>(rest[0]);
  if (token.size() >= 2 && token.size() <= 3 && (token[0] == 'F' || token[0] == 'f')) {
    int number = 0;
    for (char c : token.substr(1)) {
      if (!is_ascii_digit(c)) return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (token[1] != '0' && number >= 1 && number <= 24) {
      return static_cast<uint16_t>(112 + number - 1);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<Shortcut> parse_shortcut(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) plus = text.size();
    tokens.push_back(trim(text.substr(start, plus - start)));
    start = plus + 1;
  }
  Shortcut shortcut;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    std::optional<uint8_t> modifier = modifier_for(tokens[i]);
    if (!modifier) {
      return make_error("unknown modifier \"" + std::string(tokens[i]) + "\" in shortcut \"" +
                        std::string(text) + "\"");
    }
    shortcut.modifiers |= *modifier;
  }
  std::string_view key = tokens.back();
  if (key.empty()) return make_error("shortcut \"" + std::string(text) + "\" has no key");
  std::optional<uint16_t> code = key_code_for(key);
  if (!code) {
    return make_error("unknown key \"" + std::string(key) + "\" in shortcut \"" +
                      std::string(text) + "\"");
  }
  shortcut.key_code = *code;
  shortcut.id = (uint32_t{shortcut.modifiers} << 16) | shortcut.key_code;
  return shortcut;
}

std::string shortcut_text(const Shortcut& shortcut) {
  std::string text;
  auto add = [&text](std::string_view part) {
    if (!text.empty()) text += '+';
    text += part;
  };
  if (shortcut.modifiers & kShortcutSuper) add("Super");
  if (shortcut.modifiers & kShortcutControl) add("Control");
  if (shortcut.modifiers & kShortcutAlt) add("Alt");
  if (shortcut.modifiers & kShortcutShift) add("Shift");
  const uint16_t code = shortcut.key_code;
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) {
    add(std::string(1, static_cast<char>(code)));
  } else if (code >= 112 && code <= 135) {
    add("F" + std::to_string(code - 111));
  } else {
    for (const NamedKey& key : kNamedKeys) {
      if (key.key_code == code) add(key.name);
    }
  }
  return text;
}

}  // namespace sondrel::shell
