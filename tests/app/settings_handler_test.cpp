#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "app_fixture.hpp"
#include "base/log.hpp"

namespace sondrel::app {
namespace {

using testing::AppFixture;

TEST(ApplySettingChange, ActsAndLogsPerKey) {
  struct Case {
    const char* payload;
    std::vector<std::string> calls;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {R"({"key":"hotkey","value":"Control+Alt+Space"})",
       {"reregister_dictation_hotkeys",
        "register_hotkey_with_fallback(Control+Alt+Space, Settings)"},
       {"[Settings] Hotkey updated to Control+Alt+Space"}},
      {R"({"key":"hotkey","value":"??"})",
       {"reregister_dictation_hotkeys", "register_hotkey_with_fallback(??, Settings)",
        "register_hotkey_with_fallback(Control+Alt+Space, SettingsFallback)"},
       {"[Settings] Hotkey updated to ??",
        "[Settings] Hotkey update failed; falling back to Control+Alt+Space"}},
      {R"({"key":"commandHotkey","value":"??"})",
       {"register_dictation_hotkeys(command, ??, Settings)",
        "register_dictation_hotkeys(command, Control+Alt+Shift+Space, SettingsFallback)"},
       {"[Settings] Command hotkey updated to ??",
        "[Settings] commandHotkey update failed; falling back to Control+Alt+Shift+Space"}},
      {R"({"key":"translateHotkey","value":"Alt+T"})",
       {"register_dictation_hotkeys(translate, Alt+T, Settings)"},
       {"[Settings] Translate hotkey updated to Alt+T"}},
      {R"({"key":"translateHotkey","value":"??"})",
       {"register_dictation_hotkeys(translate, ??, Settings)",
        "register_dictation_hotkeys(translate, Control+Shift+Space, SettingsFallback)"},
       {"[Settings] Translate hotkey updated to ??",
        "[Settings] translateHotkey update failed; falling back to Control+Shift+Space"}},
      {R"({"key":"hotkey","value":5})", {}, {}},
      {R"({"key":"hotkey"})", {}, {}},
      {R"({"value":"x"})", {}, {}},
      {R"(not json)", {}, {}},
      {R"(["hotkey","x"])", {}, {}},
      {R"({"key":"showInDock","value":false})", {}, {"[Settings] Taskbar visibility -> hidden"}},
      {R"({"key":"showInDock","value":true})", {}, {"[Settings] Taskbar visibility -> shown"}},
      {R"({"key":"ShowInDock","value":false})", {}, {}},
      {R"({"key":"soundEffects","value":false})",
       {},
       {"[Settings] Dictation sound effects DISABLED"}},
      {R"({"key":"launchAtLogin","value":true})", {}, {"[Settings] Launch at login -> true"}},
      {R"({"key":"muteMusic","value":true})",
       {},
       {"[Settings] Mute music while dictating ENABLED"}},
      {R"({"key":"muteMusic","value":false})",
       {"resume_paused_media"},
       {"[Settings] Mute music while dictating DISABLED"}},
      {R"({"key":"inputDevice","value":"USB Mic"})",
       {},
       {"[Settings] Input device set to USB Mic"}},
      {R"({"key":"inputDevice","value":null})",
       {},
       {"[Settings] Input device reset to system default"}},
      {R"({"key":"inputDevice","value":3})", {}, {}},
      {R"({"key":"language","value":"de"})", {}, {"[Settings] Language set to de"}},
      {R"({"key":"spokenCommands","value":true})", {}, {"[Settings] Spoken Commands ENABLED"}},
      {R"({"key":"dictationPromotesWithSelection","value":false})",
       {},
       {"[Settings] Dictation promotes with selection DISABLED"}},
      {R"({"key":"devVisualizerPosition","value":"Bottom"})", {"position_visualizer_window"}, {}},
      {R"({"key":"somethingElse","value":true})", {}, {}},
      {R"({"key":"language","value":"en","extra":1})", {}, {"[Settings] Language set to en"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    AppFixture app;
    // Registration refuses the text "??" as a hotkey the system cannot take.
    testing::RefusingHotkeyRegistry hotkeys(
        app.journal, [](HotkeyRole, const std::string& h) { return h == "??"; });
    install_app_modules(*app.core, {.hotkeys = &hotkeys});
    ScopedLogCapture log;
    apply_setting_change(*app.core, *app.shell, c.payload);
    EXPECT_EQ(app.journal->calls(), c.calls);
    EXPECT_EQ(log.texts(), c.log);
    for (const auto& line : log.lines()) EXPECT_EQ(line.stream, 1);
  }
}

TEST(ApplySettingChange, Effects) {
  AppFixture app;
  apply_setting_change(*app.core, *app.shell, R"({"key":"showInDock","value":false})");
  EXPECT_TRUE(app.shell->fake_window("main")->state().skip_taskbar);
  apply_setting_change(*app.core, *app.shell, R"({"key":"soundEffects","value":false})");
  EXPECT_FALSE(app.core->sound_effects.enabled());
  apply_setting_change(*app.core, *app.shell, R"({"key":"launchAtLogin","value":true})");
  EXPECT_EQ(app.shell->fake_launch_at_login().changes, std::vector<bool>{true});

  for (auto [value, notch] : std::vector<std::pair<const char*, bool>>{{R"("bottom")", false},
                                                                       {R"("Bottom")", true},
                                                                       {"null", true},
                                                                       {R"("bottom")", false},
                                                                       {"1", true}}) {
    apply_setting_change(*app.core, *app.shell,
                         std::string(R"({"key":"devVisualizerPosition","value":)") + value + "}");
    EXPECT_EQ(app.core->visualizer_notch_mode.load(), notch) << value;
  }
}

TEST(ApplySettingChange, MissingMainWindowDoesNothing) {
  AppFixture app;
  shell::fake::FakeShellBuilder builder;  // a shell without windows
  builder.add_facility(shell::Facility::kSettingsStore);
  auto bare = builder.build({});
  ScopedLogCapture log;
  apply_setting_change(*app.core, **bare, R"({"key":"showInDock","value":false})");
  EXPECT_TRUE(log.texts().empty());
}

}  // namespace
}  // namespace sondrel::app
