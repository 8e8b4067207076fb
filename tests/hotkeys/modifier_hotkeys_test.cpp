#include "hotkeys/modifier_hotkeys.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/log.hpp"
#include "hotkeys/hotkey_test_support.hpp"
#include "platform/key_injection.hpp"

namespace sondrel::hotkeys {
namespace {

using namespace testing;
using platform::KeyEvent;

HeldModifiers held_of(const std::vector<uint16_t>& keys) {
  HeldModifiers held;
  for (uint16_t k : keys) held.insert(*held_entry_for(k));
  return held;
}

TEST(ModifiersSatisfied, SidesKindsAndExtras) {
  struct Case {
    std::string hotkey;
    std::vector<uint16_t> held;
    bool satisfied;
  };
  const std::vector<Case> cases = {
      {"Control+Alt", {kLeftControl, kRightAlt}, true},
      {"Control+Alt", {kLeftControl, kRightAlt, kLeftShift}, true},  // extras do not matter
      {"Control+Alt", {kLeftControl}, false},
      {"ControlLeft+Shift", {kLeftControl, kRightShift}, true},
      {"ControlLeft+Shift", {kRightControl, kRightShift}, false},  // right does not fire left
      {"ControlRight+A", {kRightControl}, true},                   // the key is not looked at
      {"Meta+A", {kLeftWin}, true},
      {"CapsLock+Space", {kCapsLock}, true},
      {"CapsLock+Space", {}, false},
      {"Fn+Space", {kLeftControl, kLeftAlt, kLeftShift, kLeftWin, kCapsLock}, false},
      {"Space", {}, true},  // no requirement
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modifiers_satisfied(*parse_hotkey(c.hotkey), held_of(c.held)), c.satisfied)
        << c.hotkey;
  }
}

TEST(HeldEntry, KeyTable) {
  using MK = ModifierKind;
  struct Case {
    uint16_t vk;
    std::optional<ModifierRequirement> entry;
  };
  const std::vector<Case> cases = {
      {20, ModifierRequirement{MK::kCapsLock, std::nullopt}},
      {91, ModifierRequirement{MK::kCommand, Side::kLeft}},
      {92, ModifierRequirement{MK::kCommand, Side::kRight}},
      {160, ModifierRequirement{MK::kShift, Side::kLeft}},
      {161, ModifierRequirement{MK::kShift, Side::kRight}},
      {162, ModifierRequirement{MK::kControl, Side::kLeft}},
      {163, ModifierRequirement{MK::kControl, Side::kRight}},
      {164, ModifierRequirement{MK::kOption, Side::kLeft}},
      {165, ModifierRequirement{MK::kOption, Side::kRight}},
      {16, std::nullopt},  // the sideless codes are not tracked
      {17, std::nullopt},
      {18, std::nullopt},
      {27, std::nullopt},
      {32, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(held_entry_for(c.vk), c.entry) << c.vk;
}

// A service on a fake hook that records what it emits and how often Escape reset the overlay.
struct Service {
  platform::fake::FakeKeyboardHook keyboard;
  std::mutex mutex;
  std::vector<std::string> emitted;
  std::atomic<int> escapes{0};
  ModifierHotkeys hotkeys{keyboard,
                          [this](std::string_view event) {
                            std::lock_guard lock(mutex);
                            emitted.emplace_back(event);
                          },
                          [this] { ++escapes; }};

  void bind(HotkeyRole role, const std::string& text) {
    hotkeys.set_modifier_binding(role, *parse_hotkey(text));
  }
  void send(const std::vector<KeyEvent>& events) {
    for (const KeyEvent& e : events) keyboard.push(e);
    keyboard.drain();
    hotkeys.drain();
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(emitted, {});
  }
};

KeyEvent down(uint16_t vk) { return {.virtual_key = vk, .key_down = true}; }
KeyEvent up(uint16_t vk) { return {.virtual_key = vk, .key_down = false}; }

TEST(ModifierHotkeys, EdgesWithOverlappingBindings) {
  struct Case {
    const char* name;
    std::vector<std::pair<HotkeyRole, std::string>> bindings;
    std::vector<KeyEvent> events;
    std::vector<std::string> emitted;
  };
  const auto D = HotkeyRole::kDictation, C = HotkeyRole::kCommand, T = HotkeyRole::kTranslate;
  const std::vector<Case> cases = {
      {"left Control then either Shift, with key repeats",
       {{D, "ControlLeft+Shift"}},
       {down(kLeftControl), down(kRightShift), down(kRightShift), down(kLeftControl),
        up(kLeftControl), up(kRightShift)},
       {"modifier-hotkey-pressed", "modifier-hotkey-released"}},
      {"right Control with Shift fires nothing",
       {{D, "ControlLeft+Shift"}},
       {down(kRightControl), down(kLeftShift), up(kLeftShift), up(kRightControl)},
       {}},
      {"overlapping combinations both press",
       {{D, "Control+Alt"}, {C, "Control+Alt+Shift"}},
       {down(kLeftControl), down(kLeftAlt), down(kLeftShift), up(kLeftShift), up(kLeftAlt)},
       {"modifier-hotkey-pressed", "command-modifier-hotkey-pressed",
        "command-modifier-hotkey-released", "modifier-hotkey-released"}},
      {"the translate twins",
       {{T, "AltRight+ShiftLeft"}},
       {down(kRightAlt), down(kLeftShift), up(kRightAlt)},
       {"translate-modifier-hotkey-pressed", "translate-modifier-hotkey-released"}},
      {"a binding with a key never emits",
       {{D, "ControlLeft+Space"}},
       {down(kLeftControl), down(kSpace), up(kSpace), up(kLeftControl)},
       {}},
      {"injected keys change nothing",
       {{D, "Control+Shift"}},
       {down(kLeftControl),
        {.virtual_key = kLeftShift, .key_down = true, .injected = true},
        {.virtual_key = kRightShift, .key_down = true, .extra_info = platform::kInjectionTag},
        down(kLeftShift)},
       {"modifier-hotkey-pressed"}},
  };
  for (const Case& c : cases) {
    Service s;
    for (const auto& [role, text] : c.bindings) s.bind(role, text);
    s.send(c.events);
    EXPECT_EQ(s.take(), c.emitted) << c.name;
  }
}

TEST(ModifierHotkeys, InjectedCtrlVKeepsTheHeldState) {
  Service s;
  s.bind(HotkeyRole::kDictation, "ControlLeft+Shift");
  s.send({down(kLeftControl), down(kLeftShift)});
  const HeldModifiers before = s.hotkeys.held_modifiers();
  // What the paste injection sends: the held keys up, Ctrl+V, the held keys down again.
  std::vector<KeyEvent> paste;
  for (auto [vk, key_down] : std::vector<std::pair<uint16_t, bool>>{{kLeftShift, false},
                                                                    {kLeftControl, false},
                                                                    {17, true},
                                                                    {kKeyV, true},
                                                                    {kKeyV, false},
                                                                    {17, false},
                                                                    {kLeftControl, true},
                                                                    {kLeftShift, true}}) {
    paste.push_back(
        {.virtual_key = vk, .key_down = key_down, .extra_info = platform::kInjectionTag});
  }
  s.send(paste);
  EXPECT_EQ(s.hotkeys.held_modifiers(), before);
  EXPECT_EQ(s.take(), std::vector<std::string>{"modifier-hotkey-pressed"});
}

TEST(ModifierHotkeys, EscapeResetsOnceWhileArmed) {
  Service s;
  s.send({down(kEscape)});  // the hook is not even running yet
  s.hotkeys.set_escape_armed(true);
  EXPECT_TRUE(s.hotkeys.hook_started()) << "arming starts the hook";
  s.send({down(kEscape), up(kEscape), down(kEscape)});
  EXPECT_EQ(s.escapes.load(), 1);
  s.hotkeys.set_escape_armed(true);
  s.send({{.virtual_key = kEscape, .key_down = true, .injected = true}});
  EXPECT_EQ(s.escapes.load(), 1) << "an injected Escape does not disarm";
  s.send({down(kEscape)});
  EXPECT_EQ(s.escapes.load(), 2);
  s.hotkeys.set_escape_armed(true);
  s.hotkeys.set_escape_armed(false);
  s.send({down(kEscape)});
  EXPECT_EQ(s.escapes.load(), 2) << "disarmed when the overlay stops being interactive";
}

TEST(ModifierHotkeys, HookStartsWithTheFirstBindingAndRetriesAfterAFailure) {
  Service s;
  s.hotkeys.start_keyboard_hook();
  EXPECT_EQ(s.keyboard.start_attempts(), 0) << "nothing to serve";
  s.keyboard.fail_next_start("no RECORD extension");
  {
    ScopedLogCapture capture;
    s.bind(HotkeyRole::kDictation, "Control+Alt");
    EXPECT_FALSE(s.hotkeys.hook_started());
    bool logged = false;
    for (const auto& line : capture.lines()) {
      logged |=
          line.stream == 2 &&
          line.text.ends_with("[Hotkey] Failed to install keyboard hook: no RECORD extension");
    }
    EXPECT_TRUE(logged);
  }
  s.bind(HotkeyRole::kCommand, "Control+Shift");
  EXPECT_TRUE(s.hotkeys.hook_started());
  EXPECT_EQ(s.keyboard.start_attempts(), 2);
  s.bind(HotkeyRole::kTranslate, "Alt+Shift");
  EXPECT_EQ(s.keyboard.start_attempts(), 2) << "started once";
  s.send({down(kLeftControl), down(kLeftAlt)});
  EXPECT_EQ(s.take(), std::vector<std::string>{"modifier-hotkey-pressed"});
}

TEST(ModifierHotkeys, ResetForgetsHeldKeysAndActiveCombinations) {
  Service s;
  s.bind(HotkeyRole::kDictation, "Control+Alt");
  s.send({down(kLeftControl), down(kLeftAlt)});
  EXPECT_EQ(s.take(), std::vector<std::string>{"modifier-hotkey-pressed"});
  s.hotkeys.reset_modifier_tracking();
  EXPECT_TRUE(s.hotkeys.held_modifiers().empty());
  s.send({up(kLeftAlt), down(kLeftAlt)});
  EXPECT_EQ(s.take(), std::vector<std::string>{})
      << "no release after the reset; Control counts as up until it goes down again";
  s.send({down(kLeftControl)});
  EXPECT_EQ(s.take(), std::vector<std::string>{"modifier-hotkey-pressed"});
}

TEST(ModifierHotkeys, RebindingStartsInactiveAndClearingTheLastBindingResets) {
  Service s;
  s.bind(HotkeyRole::kDictation, "Control+Alt");
  s.send({down(kLeftControl), down(kLeftAlt)});
  s.bind(HotkeyRole::kDictation, "Control+Alt");  // a new binding starts false
  s.send({down(kLeftAlt)});
  EXPECT_EQ(s.take(),
            (std::vector<std::string>{"modifier-hotkey-pressed", "modifier-hotkey-pressed"}));
  s.hotkeys.clear_dictation_modifier_binding();
  EXPECT_TRUE(s.hotkeys.held_modifiers().empty());
  s.send({up(kLeftAlt), up(kLeftControl)});
  EXPECT_EQ(s.take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace sondrel::hotkeys
