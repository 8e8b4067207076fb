#include <gtest/gtest.h>

#include "shell/shortcut.hpp"

namespace sondrel::shell {
namespace {

TEST(ParseShortcut, KeysAndModifiers) {
  struct Case {
    std::string text;
    uint8_t modifiers;
    uint16_t key_code;
    std::string canonical;
  };
  const std::vector<Case> cases = {
      {"Control+Alt+Space", kShortcutControl | kShortcutAlt, 32, "Control+Alt+Space"},
      {"ctrl + option + SPACE", kShortcutControl | kShortcutAlt, 32, "Control+Alt+Space"},
      {"Super+Shift+KeyA", kShortcutSuper | kShortcutShift, 'A', "Super+Shift+A"},
      {"Meta+a", kShortcutSuper, 'A', "Super+A"},
      {"Cmd+Digit1", kShortcutSuper, '1', "Super+1"},
      {"Alt+9", kShortcutAlt, '9', "Alt+9"},
      {"Shift+F13", kShortcutShift, 124, "Shift+F13"},
      {"F24", 0, 135, "F24"},
      {"Control+Return", kShortcutControl, 13, "Control+Enter"},
      {"Control+ArrowUp", kShortcutControl, 38, "Control+ArrowUp"},
      {"Control+,", kShortcutControl, 188, "Control+Comma"},
      {"Shift+Alt+Control+Shift+Esc", kShortcutControl | kShortcutAlt | kShortcutShift, 27,
       "Control+Alt+Shift+Escape"},
      {"Space", 0, 32, "Space"},
      // What a browser reports while Shift is held is the key under it.
      {"Control+Shift+!", kShortcutControl | kShortcutShift, '1', "Control+Shift+1"},
      {"Shift+?", kShortcutShift, 191, "Shift+Slash"},
      {"Alt+Shift+~", kShortcutAlt | kShortcutShift, 192, "Alt+Shift+Backquote"},
      {"Control+Shift+\"", kShortcutControl | kShortcutShift, 222, "Control+Shift+Quote"},
      {"Control+PrintScreen", kShortcutControl, 44, "Control+PrintScreen"},
      {"Alt+Pause", kShortcutAlt, 19, "Alt+Pause"},
      {"Super+ContextMenu", kShortcutSuper, 93, "Super+ContextMenu"},
      {"Control+ScrollLock", kShortcutControl, 145, "Control+ScrollLock"},
  };
  for (const Case& c : cases) {
    Result<Shortcut> parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key_code, c.key_code) << c.text;
    EXPECT_EQ(shortcut_text(*parsed), c.canonical) << c.text;
    EXPECT_EQ(parse_shortcut(shortcut_text(*parsed)), parsed) << "canonical form reads back";
  }
}

TEST(ParseShortcut, RefusesWhatItDoesNotKnow) {
  for (std::string text :
       {"", "Control+", "Control++A", "Hyper+A", "Control+F0", "Control+F25", "Control+F05",
        "Control+KeyAB", "Control+Alt", "A+Control", "Control+ControlLeft+A", "Control+\u00e9"}) {
    EXPECT_FALSE(parse_shortcut(text)) << text;
  }
}

TEST(ParseShortcut, EqualCombinationsHaveEqualIds) {
  EXPECT_EQ(parse_shortcut("Control+Alt+Space")->id, parse_shortcut("Alt+Ctrl+space")->id);
  EXPECT_NE(parse_shortcut("Control+Alt+Space")->id, parse_shortcut("Control+Space")->id);
  EXPECT_NE(parse_shortcut("Control+A")->id, parse_shortcut("Control+B")->id);
}

}  // namespace
}  // namespace sondrel::shell
