// Feeds hotkey texts to the settings' hotkey grammar and to the global-shortcut grammar. A hotkey
// that formats to a shortcut must read back, through the shortcut's one spelling, as the same
// shortcut, whichever sides its modifiers named; any shortcut's spelling must read back as that
// shortcut and spell the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hotkeys/hotkey_string.hpp"
#include "shell/shortcut.hpp"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void check_spelling(const sondrel::shell::Shortcut& shortcut) {
  using namespace sondrel;
  std::string text = shell::shortcut_text(shortcut);
  Result<shell::Shortcut> again = shell::parse_shortcut(text);
  require(again.has_value() && *again == shortcut && shell::shortcut_text(*again) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sondrel;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (Result<shell::Shortcut> shortcut = shell::parse_shortcut(text)) check_spelling(*shortcut);
  (void)hotkeys::hotkey_conflict_key(text);

  std::optional<hotkeys::ParsedHotkey> hotkey = hotkeys::parse_hotkey(text);
  if (!hotkey) return 0;
  require(hotkeys::debug_form(*hotkey).starts_with("ParsedHotkey {"));
  std::optional<shell::Shortcut> shortcut = hotkeys::format_hotkey(*hotkey);
  if (!shortcut) return 0;
  check_spelling(*shortcut);
  // The shortcut drops the sides: the same hotkey without them formats to the same shortcut.
  hotkeys::ParsedHotkey either_side = *hotkey;
  for (hotkeys::ModifierRequirement& requirement : either_side.modifiers) requirement.side.reset();
  require(hotkeys::format_hotkey(either_side) == shortcut);
  return 0;
}
