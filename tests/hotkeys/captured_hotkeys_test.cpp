// Every hotkey text the settings page's capture writes is one the core binds as the keys that
// were pressed, and every key sequence it refuses is one the core would refuse or misread. The
// rows are shared with the page's own tests (tests/fixtures/hotkeys/captured.json).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "hotkeys/hotkey_string.hpp"
#include "hotkeys/modifier_hotkeys.hpp"
#include "shell/shortcut.hpp"

namespace sondrel::hotkeys {
namespace {

nlohmann::json load_rows() {
  std::ifstream file(SONDREL_HOTKEY_FIXTURE);
  return nlohmann::json::parse(file).at("rows");
}

std::string modifier_name(const ModifierRequirement& requirement) {
  static constexpr const char* kNames[] = {"Command", "Option", "Shift",
                                           "Control", "Fn",     "CapsLock"};
  std::string name = kNames[static_cast<int>(requirement.kind)];
  if (requirement.side) name += *requirement.side == Side::kLeft ? "Left" : "Right";
  return name;
}

// How the core registers a text: the facility's spelling for a hotkey with a key,
// "modifiers ..." for a modifier-only one, "refused" when it binds nothing.
std::string registration(const std::string& text) {
  std::optional<ParsedHotkey> hotkey = parse_hotkey(text);
  if (!hotkey) return "refused";
  if (hotkey->modifier_only()) {
    std::string out = "modifiers ";
    for (size_t i = 0; i < hotkey->modifiers.size(); ++i) {
      if (i > 0) out += "+";
      out += modifier_name(hotkey->modifiers[i]);
    }
    return out;
  }
  std::optional<shell::Shortcut> shortcut = format_hotkey(*hotkey);
  if (!shortcut) return "refused";
  std::string spelled = shell::shortcut_text(*shortcut);
  // The facility reads its own spelling back as the same combination.
  Result<shell::Shortcut> again = shell::parse_shortcut(spelled);
  if (!again || !(*again == *shortcut)) return "unstable " + spelled;
  return spelled;
}

TEST(CapturedHotkeys, EveryWrittenTextRegistersAsThePressedKeys) {
  size_t written = 0;
  for (const auto& row : load_rows()) {
    for (const auto& write : row.at("writes")) {
      const std::string text = write.at("text");
      EXPECT_EQ(registration(text), write.at("registers").get<std::string>())
          << row.at("name") << ": " << text;
      ++written;
    }
  }
  EXPECT_GT(written, 0u);
}

TEST(CapturedHotkeys, EveryRefusedSequenceIsOneTheCoreCannotBind) {
  size_t refused = 0;
  for (const auto& row : load_rows()) {
    if (!row.contains("pressed")) continue;
    ++refused;
    const std::string pressed = row.at("pressed");
    const std::string name = row.at("name");
    if (row.value("why", "") == "no key is held as Fn") {
      // Fn parses, but no key the hook sees ever stands for it, so it could never be held.
      EXPECT_EQ(registration(pressed), "modifiers Fn");
      for (int key = 0; key < 256; ++key) {
        std::optional<ModifierRequirement> entry = held_entry_for(static_cast<uint16_t>(key));
        EXPECT_FALSE(entry && entry->kind == ModifierKind::kFn) << key;
      }
    } else if (row.contains("readsAs")) {
      EXPECT_EQ(registration(pressed), row.at("readsAs").get<std::string>()) << name;
    } else {
      EXPECT_EQ(registration(pressed), "refused") << name;
    }
  }
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace sondrel::hotkeys
