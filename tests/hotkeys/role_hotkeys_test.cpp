#include "hotkeys/role_hotkeys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/log.hpp"
#include "hotkeys/hotkey_test_support.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel::hotkeys {
namespace {

using namespace testing;
using shell::ShortcutState;
using Mode = HotkeyRegistration::Mode;

constexpr char kDictationDefault[] = "Control+Alt+Space";
constexpr char kCommandDefault[] = "Control+Alt+Shift+Space";
constexpr char kTranslateDefault[] = "Control+Shift+Space";

// A facility that, like the X11 one, counts registrations of one shortcut, so two roles may share
// a generic shortcut.
class CountingShortcuts : public shell::GlobalShortcuts {
 public:
  Result<void> register_shortcut(std::string_view s) override {
    ++counts_[std::string(s)];
    return {};
  }
  Result<void> unregister_shortcut(std::string_view s) override {
    auto it = counts_.find(std::string(s));
    if (it == counts_.end()) return make_error("not registered");
    if (--it->second == 0) counts_.erase(it);
    return {};
  }
  Result<void> unregister_all() override {
    counts_.clear();
    return {};
  }
  bool is_registered(std::string_view s) override { return counts_.count(std::string(s)) > 0; }

 private:
  std::map<std::string, int> counts_;
};

struct Fixture {
  platform::fake::FakeKeyboardHook keyboard;
  std::vector<std::string> emitted;
  std::mutex emitted_mutex;
  ModifierHotkeys modifiers{keyboard,
                            [this](std::string_view e) {
                              std::lock_guard lock(emitted_mutex);
                              emitted.emplace_back(e);
                            },
                            [] {}};
  ActionLog log;
  RoleHotkeys roles{modifiers, log.actions()};
  shell::fake::FakeGlobalShortcuts facility{
      [this](const std::string& s, ShortcutState state) { roles.on_global_shortcut(s, state); }};

  Fixture() { roles.attach(&facility); }

  // Start-up with the role texts, falling back to the defaults as the shell's setup does.
  void start_up(const std::string& dictation, const std::string& command,
                const std::string& translate) {
    if (!roles.register_hotkey_with_fallback(dictation, "Startup")) {
      roles.register_hotkey_with_fallback(kDictationDefault, "StartupFallback");
    }
    if (!roles.register_dictation_hotkeys(HotkeyRole::kCommand, command, "Startup")) {
      roles.register_dictation_hotkeys(HotkeyRole::kCommand, kCommandDefault, "StartupFallback");
    }
    if (!roles.register_dictation_hotkeys(HotkeyRole::kTranslate, translate, "Startup")) {
      roles.register_dictation_hotkeys(HotkeyRole::kTranslate, kTranslateDefault,
                                       "StartupFallback");
    }
  }
  // The settings handler's flow for "hotkey".
  void change_dictation(const std::string& text) {
    roles.reregister_dictation_hotkeys();
    if (!roles.register_hotkey_with_fallback(text, "Settings")) {
      roles.register_hotkey_with_fallback(kDictationDefault, "SettingsFallback");
    }
  }
  void change_role(HotkeyRole role, const std::string& text, const char* fallback) {
    if (!roles.register_dictation_hotkeys(role, text, "Settings")) {
      roles.register_dictation_hotkeys(role, fallback, "SettingsFallback");
    }
  }
  void hold(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) keyboard.press(k);
    settle();
  }
  void let_go(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) keyboard.release(k);
    settle();
  }
  void settle() {
    keyboard.drain();
    modifiers.drain();
  }
  std::set<std::string> registered() const { return facility.registered(); }
};

TEST(RoleHotkeys, DefaultsStartAndEndEachRole) {
  Fixture f;
  f.start_up(kDictationDefault, kCommandDefault, kTranslateDefault);
  EXPECT_EQ(f.registered(),
            (std::set<std::string>{kDictationDefault, kCommandDefault, kTranslateDefault}));
  for (auto [shortcut, press] :
       std::vector<std::pair<std::string, std::string>>{{kDictationDefault, "press dictation"},
                                                        {kCommandDefault, "press command"},
                                                        {kTranslateDefault, "press translate"}}) {
    f.facility.deliver(shortcut, ShortcutState::kPressed);
    f.facility.deliver(shortcut, ShortcutState::kReleased);
    EXPECT_EQ(f.log.take(), (std::vector<std::string>{press, "release"})) << shortcut;
  }
}

TEST(RoleHotkeys, RegistrationAndCollisionMatrix) {
  struct Case {
    const char* name;
    std::string dictation, command, translate;
    // Then one settings change, applied with the handler's fall-back.
    std::optional<std::pair<HotkeyRole, std::string>> change;
    std::string want_dictation, want_command, want_translate;  // "" : no registration
    std::set<std::string> want_registered;
  };
  const std::vector<Case> cases = {
      {"command set to the dictation text falls back to its default",
       kDictationDefault,
       kCommandDefault,
       kTranslateDefault,
       std::pair{HotkeyRole::kCommand, std::string(kDictationDefault)},
       kDictationDefault,
       kCommandDefault,
       kTranslateDefault,
       {kDictationDefault, kCommandDefault, kTranslateDefault}},
      {"dictation set to the command text keeps the dictation default",
       kDictationDefault,
       kCommandDefault,
       kTranslateDefault,
       std::pair{HotkeyRole::kDictation, std::string(kCommandDefault)},
       kDictationDefault,
       kCommandDefault,
       kTranslateDefault,
       {kDictationDefault, kCommandDefault, kTranslateDefault}},
      {"dictation whose text and default are both taken keeps its previous hotkey",
       "Control+Alt+D",
       kDictationDefault,
       kTranslateDefault,
       std::pair{HotkeyRole::kDictation, std::string(kTranslateDefault)},
       "Control+Alt+D",
       kDictationDefault,
       kTranslateDefault,
       {"Control+Alt+D", kDictationDefault, kTranslateDefault}},
      {"command default colliding with a customised dictation leaves command without hotkey",
       kCommandDefault,
       kCommandDefault,
       kTranslateDefault,
       std::nullopt,
       kCommandDefault,
       "",
       kTranslateDefault,
       {kCommandDefault, kTranslateDefault}},
      {"an invalid dictation text at start-up falls back",
       "control+alt+space",
       kCommandDefault,
       kTranslateDefault,
       std::nullopt,
       kDictationDefault,
       kCommandDefault,
       kTranslateDefault,
       {kDictationDefault, kCommandDefault, kTranslateDefault}},
      {"a blank dictation text at start-up falls back",
       "  ",
       kCommandDefault,
       kTranslateDefault,
       std::nullopt,
       kDictationDefault,
       kCommandDefault,
       kTranslateDefault,
       {kDictationDefault, kCommandDefault, kTranslateDefault}},
      {"an unknown key falls back",
       "Control+Alt+Nope",
       "Control+Bogus",
       kTranslateDefault,
       std::nullopt,
       kDictationDefault,
       kCommandDefault,
       kTranslateDefault,
       {kDictationDefault, kCommandDefault, kTranslateDefault}},
      {"a new dictation hotkey replaces the old one in the facility",
       kDictationDefault,
       kCommandDefault,
       kTranslateDefault,
       std::pair{HotkeyRole::kDictation, std::string("Control+Alt+D")},
       "Control+Alt+D",
       kCommandDefault,
       kTranslateDefault,
       {"Control+Alt+D", kCommandDefault, kTranslateDefault}},
      {"equal modifier-only hotkeys collide",
       "ControlLeft+Shift",
       "ControlLeft+Shift",
       kTranslateDefault,
       std::nullopt,
       "ControlLeft+Shift",
       kCommandDefault,
       kTranslateDefault,
       {kCommandDefault, kTranslateDefault}},
      {"hybrid dictation registers its generic form",
       "ControlLeft+Space",
       kCommandDefault,
       kTranslateDefault,
       std::nullopt,
       "ControlLeft+Space",
       kCommandDefault,
       kTranslateDefault,
       {"Control+Space", kCommandDefault, kTranslateDefault}},
      {"a standard hotkey collides with a generic form of a side-specific one",
       kDictationDefault,
       "ControlRight+Alt+Space",
       kTranslateDefault,
       std::nullopt,
       kDictationDefault,
       kCommandDefault,
       kTranslateDefault,
       {kDictationDefault, kCommandDefault, kTranslateDefault}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.start_up(c.dictation, c.command, c.translate);
    if (c.change) {
      auto [role, text] = *c.change;
      if (role == HotkeyRole::kDictation) {
        f.change_dictation(text);
      } else {
        f.change_role(role, text,
                      role == HotkeyRole::kCommand ? kCommandDefault : kTranslateDefault);
      }
    }
    EXPECT_EQ(f.roles.dictation_registration().text, c.want_dictation) << c.name;
    auto text_of = [&](HotkeyRole role) {
      auto r = f.roles.role_registration(role);
      return r ? r->text : std::string();
    };
    EXPECT_EQ(text_of(HotkeyRole::kCommand), c.want_command) << c.name;
    EXPECT_EQ(text_of(HotkeyRole::kTranslate), c.want_translate) << c.name;
    EXPECT_EQ(f.registered(), c.want_registered) << c.name;
  }
}

TEST(RoleHotkeys, LogsTheCollisionAndTheFallback) {
  struct Case {
    const char* name;
    std::string dictation, command;
    HotkeyRole role;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"command set to the dictation text",
       kDictationDefault,
       kCommandDefault,
       HotkeyRole::kCommand,
       kDictationDefault,
       {"[Settings] commandHotkey collides with an existing hotkey (Control+Alt+Space); "
        "ignoring.",
        "[SettingsFallback] Registered commandHotkey: Control+Alt+Shift+Space"}},
      {"dictation set to a taken text while its default is taken too",
       "Control+Alt+D",
       kDictationDefault,
       HotkeyRole::kDictation,
       kTranslateDefault,
       {"[Settings] Hotkey collides with an existing hotkey (Control+Shift+Space); ignoring.",
        "[Settings] Keeping hotkey Control+Alt+D",
        "[SettingsFallback] Hotkey collides with an existing hotkey (Control+Alt+Space); "
        "ignoring."}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.start_up(c.dictation, c.command, kTranslateDefault);
    ScopedLogCapture capture;
    if (c.role == HotkeyRole::kDictation) {
      f.change_dictation(c.text);
    } else {
      f.change_role(c.role, c.text, kCommandDefault);
    }
    std::vector<std::string> lines;
    for (const std::string& line : capture.texts()) {
      if (!line.starts_with("[Hotkey]")) lines.push_back(line);  // the hook's binding lines
    }
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(RoleHotkeys, ModesAndTheirLogLines) {
  struct Case {
    std::string text;
    Mode mode;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"Control+Alt+D", Mode::kStandard,
       "[Startup] Using standard shortcut mode for: Control+Alt+D"},
      {"ControlLeft+Shift", Mode::kModifierOnly,
       "[Startup] Using CGEventTap modifier mode for: ControlLeft+Shift"},
      {"ShiftRight+D", Mode::kHybrid, "[Startup] Using hybrid hotkey mode for: ShiftRight+D"},
  };
  for (const Case& c : cases) {
    Fixture f;
    ScopedLogCapture capture;
    ASSERT_TRUE(f.roles.register_hotkey_with_fallback(c.text, "Startup")) << c.text;
    EXPECT_EQ(f.roles.dictation_registration().mode, c.mode) << c.text;
    std::vector<std::string> lines = capture.texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.text;
  }
}

TEST(RoleHotkeys, RefusedRegistrationsReportFalseAndUndoTheHookBinding) {
  Fixture f;
  f.facility.refuse({"Control+Space", "Control+Alt+D"});
  ScopedLogCapture capture;
  EXPECT_FALSE(f.roles.register_hotkey_with_fallback("ControlLeft+Space", "Startup"));
  EXPECT_FALSE(
      f.roles.register_dictation_hotkeys(HotkeyRole::kCommand, "Control+Alt+D", "Startup"));
  EXPECT_FALSE(f.roles.role_registration(HotkeyRole::kCommand));
  EXPECT_EQ(f.roles.dictation_registration().text, "Alt+Space") << "the record is unchanged";
  std::vector<std::string> lines = capture.texts();
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(
      has("[Startup] Failed to register hybrid hotkey ControlLeft+Space: register "
          "shortcut failed (scripted)"))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(
      has("[Startup] Failed to register commandHotkey Control+Alt+D: register "
          "shortcut failed (scripted)"))
      << ::testing::PrintToString(lines);
}

TEST(RoleHotkeys, HybridChecksTheSideOfHeldModifiers) {
  Fixture f;
  f.start_up("ControlLeft+Space", kCommandDefault, kTranslateDefault);

  f.hold({kRightControl});
  f.facility.deliver("Control+Space", ShortcutState::kPressed);
  f.facility.deliver("Control+Space", ShortcutState::kReleased);
  EXPECT_EQ(f.log.take(), std::vector<std::string>{}) << "right Control does not fire it";
  f.let_go({kRightControl});

  f.hold({kLeftControl});
  f.facility.deliver("Control+Space", ShortcutState::kPressed);
  f.facility.deliver("Control+Space", ShortcutState::kReleased);
  f.facility.deliver("Control+Space", ShortcutState::kReleased);
  EXPECT_EQ(f.log.take(), (std::vector<std::string>{"press dictation", "release"}))
      << "one release per taken press";
}

TEST(RoleHotkeys, MatchingOrderIsTranslateCommandDictation) {
  struct Case {
    const char* name;
    std::string dictation, command, translate;
    std::vector<uint16_t> held;
    std::string shortcut;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"translate hybrid with its side held wins",
       "ControlLeft+Space",
       "ControlRight+Space",
       "ShiftLeft+Control+Space",
       {kLeftShift, kLeftControl, kRightControl},
       "Control+Shift+Space",
       {"press translate", "release"}},
      {"a hybrid press without its sides lets a later role match",
       "ControlLeft+Space",
       "ControlRight+Space",
       kTranslateDefault,
       {kRightControl},
       "Control+Space",
       {"press command", "release"}},
      {"no role's sides held: nothing",
       "ControlLeft+Space",
       "ControlRight+Space",
       kTranslateDefault,
       {kLeftShift},
       "Control+Space",
       {}},
      {"dictation last",
       "ControlLeft+Space",
       "ControlRight+Space",
       kTranslateDefault,
       {kLeftControl},
       "Control+Space",
       {"press dictation", "release"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    CountingShortcuts counting;
    f.roles.attach(&counting);
    f.start_up(c.dictation, c.command, c.translate);
    f.hold(c.held);
    f.roles.on_global_shortcut(c.shortcut, ShortcutState::kPressed);
    f.roles.on_global_shortcut(c.shortcut, ShortcutState::kReleased);
    EXPECT_EQ(f.log.take(), c.want) << c.name;
  }
}

TEST(RoleHotkeys, SharedGenericShortcutSurvivesTheOtherRolesRelease) {
  Fixture f;
  CountingShortcuts counting;
  f.roles.attach(&counting);
  f.start_up("ControlLeft+Space", "ControlRight+Space", kTranslateDefault);
  f.change_role(HotkeyRole::kCommand, "Control+Alt+C", kCommandDefault);
  EXPECT_TRUE(counting.is_registered("Control+Space")) << "still the dictation hotkey's";
  f.change_dictation("Control+Alt+D");
  EXPECT_FALSE(counting.is_registered("Control+Space"));
}

TEST(RoleHotkeys, ReleasedDictationIgnoresItsShortcut) {
  Fixture f;
  CountingShortcuts counting;
  f.roles.attach(&counting);
  f.start_up(kDictationDefault, kCommandDefault, kTranslateDefault);
  f.roles.reregister_dictation_hotkeys();
  EXPECT_FALSE(counting.is_registered(kDictationDefault));
  f.roles.on_global_shortcut(kDictationDefault, ShortcutState::kPressed);
  EXPECT_EQ(f.log.take(), std::vector<std::string>{});
}

TEST(RoleHotkeys, FocusedWindowHotkey) {
  struct Case {
    std::string window, role;
    bool pressed;
    std::optional<std::string> error;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {"main", "dictation", true, std::nullopt, {"press dictation"}},
      {"main", "command", true, std::nullopt, {"press command"}},
      {"main", "translate", false, std::nullopt, {"release"}},
      {"visualizer",
       "dictation",
       true,
       "focused hotkey events are only accepted from the main window",
       {}},
      {"main", "Dictation", true, "unknown focused hotkey role: Dictation", {}},
  };
  for (const Case& c : cases) {
    Fixture f;
    Result<void> result = f.roles.handle_focused_window_hotkey(c.window, c.role, c.pressed);
    if (c.error) {
      ASSERT_FALSE(result) << c.role;
      EXPECT_EQ(result.error().message, *c.error);
    } else {
      EXPECT_TRUE(result) << c.role;
    }
    EXPECT_EQ(f.log.take(), c.actions) << c.window << " " << c.role;
  }
}

TEST(RoleHotkeys, ModifierOnlyRoleIsServedByTheHook) {
  Fixture f;
  f.start_up("ControlLeft+Shift", kCommandDefault, kTranslateDefault);
  EXPECT_EQ(f.registered(), (std::set<std::string>{kCommandDefault, kTranslateDefault}));
  f.hold({kLeftControl, kRightShift});
  f.let_go({kRightShift});
  std::lock_guard lock(f.emitted_mutex);
  EXPECT_EQ(f.emitted,
            (std::vector<std::string>{"modifier-hotkey-pressed", "modifier-hotkey-released"}));
}

}  // namespace
}  // namespace sondrel::hotkeys
