#include "hotkeys/hotkey_string.hpp"

#include <gtest/gtest.h>

namespace sondrel::hotkeys {
namespace {

using MK = ModifierKind;
constexpr auto L = Side::kLeft;
constexpr auto R = Side::kRight;
constexpr std::optional<Side> Either = std::nullopt;

struct ParseCase {
  std::string text;
  std::optional<ParsedHotkey> expected;
};

TEST(ParseHotkey, Grammar) {
  const std::vector<ParseCase> cases = {
      {"Control+Alt+Space", ParsedHotkey{{{MK::kControl, Either}, {MK::kOption, Either}}, "Space"}},
      {"  Control + Alt\t+ Space ",
       ParsedHotkey{{{MK::kControl, Either}, {MK::kOption, Either}}, "Space"}},
      {"\u00a0Control+\u3000Alt+Space",
       ParsedHotkey{{{MK::kControl, Either}, {MK::kOption, Either}}, "Space"}},
      {"control+alt+space", std::nullopt},  // "control" is the key, "alt" a second key
      {"Control+Alt", ParsedHotkey{{{MK::kControl, Either}, {MK::kOption, Either}}, std::nullopt}},
      {"Space", ParsedHotkey{{}, "Space"}},
      {"", std::nullopt},
      {"+++", std::nullopt},
      {" + ", std::nullopt},
      {"++Control++A+", ParsedHotkey{{{MK::kControl, Either}}, "A"}},
      {"ControlLeft+Control+A", ParsedHotkey{{{MK::kControl, L}, {MK::kControl, Either}}, "A"}},
      {"LeftAlt+Space", std::nullopt},  // side-first Alt is no modifier
      {"LeftCtrl+A", std::nullopt},
      {"LeftMeta+A", std::nullopt},
      {"Super+A", std::nullopt},
      {"ControlLeft+Shift", ParsedHotkey{{{MK::kControl, L}, {MK::kShift, Either}}, std::nullopt}},
      {"Fn+A", ParsedHotkey{{{MK::kFn, Either}}, "A"}},
      {"CapsLock+Space", ParsedHotkey{{{MK::kCapsLock, Either}}, "Space"}},
      {"Shift+Shift+A", ParsedHotkey{{{MK::kShift, Either}, {MK::kShift, Either}}, "A"}},
      {"A+Control", ParsedHotkey{{{MK::kControl, Either}}, "A"}},
      {"A+B", std::nullopt},
      {"A+B+Control", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parse_hotkey(c.text), c.expected) << c.text;
  }
}

TEST(ParseHotkey, EveryModifierToken) {
  struct Token {
    std::string text;
    ModifierRequirement requirement;
  };
  const std::vector<Token> tokens = {
      {"Meta", {MK::kCommand, Either}},      {"Command", {MK::kCommand, Either}},
      {"MetaLeft", {MK::kCommand, L}},       {"CommandLeft", {MK::kCommand, L}},
      {"LeftCommand", {MK::kCommand, L}},    {"MetaRight", {MK::kCommand, R}},
      {"CommandRight", {MK::kCommand, R}},   {"RightCommand", {MK::kCommand, R}},
      {"Alt", {MK::kOption, Either}},        {"Option", {MK::kOption, Either}},
      {"AltLeft", {MK::kOption, L}},         {"OptionLeft", {MK::kOption, L}},
      {"LeftOption", {MK::kOption, L}},      {"AltRight", {MK::kOption, R}},
      {"OptionRight", {MK::kOption, R}},     {"RightOption", {MK::kOption, R}},
      {"Shift", {MK::kShift, Either}},       {"ShiftLeft", {MK::kShift, L}},
      {"LeftShift", {MK::kShift, L}},        {"ShiftRight", {MK::kShift, R}},
      {"RightShift", {MK::kShift, R}},       {"Ctrl", {MK::kControl, Either}},
      {"Control", {MK::kControl, Either}},   {"CtrlLeft", {MK::kControl, L}},
      {"ControlLeft", {MK::kControl, L}},    {"LeftControl", {MK::kControl, L}},
      {"CtrlRight", {MK::kControl, R}},      {"ControlRight", {MK::kControl, R}},
      {"RightControl", {MK::kControl, R}},   {"Fn", {MK::kFn, Either}},
      {"CapsLock", {MK::kCapsLock, Either}},
  };
  for (const Token& t : tokens) {
    EXPECT_EQ(parse_hotkey(t.text + "+K"), (ParsedHotkey{{t.requirement}, "K"})) << t.text;
  }
}

TEST(ParsedHotkey, Terms) {
  auto parsed = [](std::string_view text) { return *parse_hotkey(text); };
  EXPECT_TRUE(parsed("Control+Alt").modifier_only());
  EXPECT_FALSE(parsed("Control+A").modifier_only());
  EXPECT_TRUE(parsed("ShiftRight+A").side_specific());
  EXPECT_TRUE(parsed("Control+Alt+Space").generic());
  EXPECT_TRUE(parsed("Space").generic());
}

TEST(FormatHotkey, GenericFormDropsSidesAndRepeats) {
  struct Case {
    std::string text;
    std::optional<std::string> generic;  // as the facility spells it
  };
  const std::vector<Case> cases = {
      {"Control+Alt+Space", "Control+Alt+Space"},
      {"ControlLeft+Control+A", "Control+A"},
      {"MetaRight+OptionLeft+ShiftRight+F13", "Super+Alt+Shift+F13"},
      {"ControlLeft+Shift", std::nullopt},  // no key
      {"Fn+A", std::nullopt},
      {"Control+CapsLock+A", std::nullopt},
      {"Control+NoSuchKey", std::nullopt},  // the facility refuses it
  };
  for (const Case& c : cases) {
    std::optional<shell::Shortcut> generic = format_hotkey(*parse_hotkey(c.text));
    if (!c.generic) {
      EXPECT_FALSE(generic) << c.text;
      continue;
    }
    ASSERT_TRUE(generic) << c.text;
    EXPECT_EQ(*generic, *shell::parse_shortcut(*c.generic)) << c.text;
  }
  // Modifier names keep the order of their first appearance; the shortcut is the same either way.
  EXPECT_EQ(format_hotkey(*parse_hotkey("Alt+Control+Space")),
            format_hotkey(*parse_hotkey("Control+Alt+Space")));
}

TEST(DebugForm, ShowsTypesFieldsAndVariants) {
  EXPECT_EQ(debug_form(*parse_hotkey("ControlLeft+Alt+Space")),
            "ParsedHotkey { modifiers: [ModifierRequirement { kind: Control, side: Some(Left) }, "
            "ModifierRequirement { kind: Option, side: None }], key: Some(\"Space\") }");
  EXPECT_EQ(debug_form(*parse_hotkey("CapsLock+ShiftRight")),
            "ParsedHotkey { modifiers: [ModifierRequirement { kind: CapsLock, side: None }, "
            "ModifierRequirement { kind: Shift, side: Some(Right) }], key: None }");
  EXPECT_EQ(debug_form(*parse_hotkey("a\"b")),
            "ParsedHotkey { modifiers: [], key: Some(\"a\\\"b\") }");
}

TEST(HotkeyConflictKey, Table) {
  using Key = std::optional<std::pair<uint32_t, uint32_t>>;
  struct Case {
    std::string text;
    Key key;
  };
  const std::vector<Case> cases = {
      {"Control+Shift+KeyA", Key{{0x60000, 97}}},
      {"Control+Digit1", Key{{0x40000, 49}}},
      {"Control+SPACE", Key{{0x40000, 32}}},
      {"Control+keyA", std::nullopt},  // a lower-case prefix is not stripped
      {"Meta+OptionLeft+A", Key{{0x180000, 97}}},
      {"Control+a", Key{{0x40000, 97}}},
      {"Control+7", Key{{0x40000, 55}}},
      {"Control+KeyDigit1", std::nullopt},
      {"Control+F5", std::nullopt},
      {"Control+Alt", std::nullopt},  // no key
      {"Space", std::nullopt},        // no modifier
      {"Fn+A", std::nullopt},
      {"Control+CapsLock+A", std::nullopt},
      {"control+alt", std::nullopt},  // invalid text
  };
  for (const Case& c : cases) EXPECT_EQ(hotkey_conflict_key(c.text), c.key) << c.text;
}

TEST(DetectHotkeyConflicts, OneEntryPerTextAndNoKnownShortcuts) {
  EXPECT_EQ(detect_hotkey_conflicts({"Control+Alt+Space", "control+alt+space"}),
            (std::vector<std::optional<bridge::HotkeyConflict>>{std::nullopt, std::nullopt}));
  EXPECT_TRUE(detect_hotkey_conflicts({}).empty());
}

}  // namespace
}  // namespace sondrel::hotkeys
