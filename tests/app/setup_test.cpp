#include "app/setup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>

#include "app/run_app.hpp"
#include "app/settings_readers.hpp"
#include "app_fixture.hpp"
#include "base/log.hpp"
#include "offline/engine.hpp"
#include "platform/fake/fake_process_spawner.hpp"
#include "support/subprocess.hpp"

namespace sondrel::app {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using testing::AppFixture;

TEST(Setup, RunsItsStepsInOrder) {
  AppFixture app;
  app.settings().set("showInDock", false);
  ScopedLogCapture log;
  ASSERT_TRUE(setup_app(*app.core, *app.shell));

  // The overlay loop places the overlay once at start, from its own thread, and the taskbar
  // icon waits 350 ms; both then sleep on the clock.
  ASSERT_TRUE(app.clock->wait_for_sleepers(2));
  std::vector<std::string> calls = app.journal->calls();
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "prune_recent_history",
                       "check_update_loop",
                       "build_tray",
                       "position_visualizer_window",
                       "apply_saved_chrome",
                       "register_hotkey_with_fallback(Control+Alt+Space, Startup)",
                       "register_dictation_hotkeys(command, Control+Alt+Shift+Space, Startup)",
                       "register_dictation_hotkeys(translate, Control+Shift+Space, Startup)",
                       "position_visualizer_window",
                   }));
  EXPECT_EQ(log.texts().at(0), "[Startup] .env.local not found");

  EXPECT_TRUE(app.shell->fake_window("main")->state().skip_taskbar);
  EXPECT_TRUE(app.shell->fake_window("visualizer")->state().ignore_cursor_events);
  ASSERT_NE(app.shell->fake_global_shortcuts(), nullptr);

  // The taskbar icon is set on the UI thread once 350 ms have passed, not before.
  app.clock->advance(349ms);
  app.shell->run_until_idle();
  EXPECT_FALSE(app.called("set_main_taskbar_icon"));
  app.clock->advance(1ms);
  EXPECT_TRUE(sondrel::testing::wait_until(
      [&] {
        app.shell->run_until_idle();
        return app.called("set_main_taskbar_icon");
      },
      5s));
  // The overlay is placed again every 2 s: not a moment before.
  app.clock->advance(1649ms);
  ASSERT_TRUE(app.clock->wait_for_sleepers(1));
  EXPECT_EQ(app.calls_starting("position_visualizer_window").size(), 2u);
  app.clock->advance(1ms);
  EXPECT_TRUE(sondrel::testing::wait_until(
      [&] { return app.calls_starting("position_visualizer_window").size() == 3; }, 5s));

  // The listeners setup installed.
  app.journal->clear();
  app.shell->page_emit("command-modifier-hotkey-pressed", "{}");
  app.shell->page_emit("translate-modifier-hotkey-released", "null");
  app.shell->page_emit("modifier-hotkey-pressed", "not even json");
  app.shell->fake_global_shortcuts()->register_shortcut("Control+Alt+Space");
  app.shell->fake_global_shortcuts()->deliver("Control+Alt+Space", shell::ShortcutState::kPressed);
  EXPECT_EQ(app.journal->calls(),
            (std::vector<std::string>{"handle_hotkey_press(command)", "on_hotkey_released",
                                      "handle_hotkey_press(dictation)",
                                      "on_global_shortcut(Control+Alt+Space, pressed)"}));
}

TEST(Setup, FatalStepsStopIt) {
  {
    AppFixture app;
    testing::TraylessDesktop desktop(app.journal);
    install_app_modules(*app.core, {.desktop = &desktop});
    Result<void> r = setup_app(*app.core, *app.shell);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no tray");
    EXPECT_FALSE(app.called("position_visualizer_window")) << "nothing after the tray runs";
  }
  {
    AppFixture app;
    app.shell->fail_global_shortcuts(true);
    ASSERT_FALSE(setup_app(*app.core, *app.shell));
    EXPECT_TRUE(app.calls_starting("register_").empty());
  }
}

TEST(Setup, StartupSettings) {
  struct Case {
    const char* name;
    std::map<std::string, Json> stored;
    bool store_fails;
    bool skip_taskbar;
    bool sound_effects;
    bool notch_mode;  // the flag starts false here, so "unchanged" shows as false
  };
  const std::vector<Case> cases = {
      {"empty store", {}, false, false, true, false},
      {"hidden from the taskbar", {{"showInDock", false}}, false, true, true, false},
      {"a string is not a boolean", {{"showInDock", "false"}}, false, false, true, false},
      {"sound effects off", {{"soundEffects", false}}, false, false, false, false},
      {"overlay at the bottom", {{"devVisualizerPosition", "bottom"}}, false, false, true, false},
      {"other case means top", {{"devVisualizerPosition", "Bottom"}}, false, false, true, true},
      {"a number means top", {{"devVisualizerPosition", 1}}, false, false, true, true},
      {"null means top", {{"devVisualizerPosition", nullptr}}, false, false, true, true},
      {"store fails", {{"showInDock", false}, {"soundEffects", false}}, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture app;
    app.core->visualizer_notch_mode = false;
    for (const auto& [k, v] : c.stored) app.settings().set(k, v);
    app.shell->fail_store_open(c.store_fails);
    ScopedLogCapture log;
    ASSERT_TRUE(setup_app(*app.core, *app.shell));
    EXPECT_EQ(app.shell->fake_window("main")->state().skip_taskbar, c.skip_taskbar);
    EXPECT_EQ(app.core->sound_effects.enabled(), c.sound_effects);
    EXPECT_EQ(app.core->visualizer_notch_mode.load(), c.notch_mode);
  }
}

TEST(Setup, RoleHotkeysFallBackOnce) {
  struct Case {
    const char* name;
    std::map<std::string, Json> stored;
    std::set<std::string> refused;  // "role:hotkey" that registration refuses
    std::vector<std::string> registrations;
  };
  const std::vector<Case> cases = {
      {"defaults",
       {},
       {},
       {"register_hotkey_with_fallback(Control+Alt+Space, Startup)",
        "register_dictation_hotkeys(command, Control+Alt+Shift+Space, Startup)",
        "register_dictation_hotkeys(translate, Control+Shift+Space, Startup)"}},
      {"empty dictation hotkey is tried, then the default",
       {{"hotkey", ""}},
       {"dictation:"},
       {"register_hotkey_with_fallback(, Startup)",
        "register_hotkey_with_fallback(Control+Alt+Space, StartupFallback)",
        "register_dictation_hotkeys(command, Control+Alt+Shift+Space, Startup)",
        "register_dictation_hotkeys(translate, Control+Shift+Space, Startup)"}},
      {"blank command hotkeys take the default directly",
       {{"commandHotkey", "  \t"}, {"translateHotkey", "\xE3\x80\x80"}},
       {},
       {"register_hotkey_with_fallback(Control+Alt+Space, Startup)",
        "register_dictation_hotkeys(command, Control+Alt+Shift+Space, Startup)",
        "register_dictation_hotkeys(translate, Control+Shift+Space, Startup)"}},
      {"strings are not trimmed",
       {{"commandHotkey", " Alt+K "}},
       {},
       {"register_hotkey_with_fallback(Control+Alt+Space, Startup)",
        "register_dictation_hotkeys(command,  Alt+K , Startup)",
        "register_dictation_hotkeys(translate, Control+Shift+Space, Startup)"}},
      {"a failing fall-back is not retried",
       {{"translateHotkey", "Bad"}, {"hotkey", 5}},
       {"translate:Bad", "translate:Control+Shift+Space"},
       {"register_hotkey_with_fallback(Control+Alt+Space, Startup)",
        "register_dictation_hotkeys(command, Control+Alt+Shift+Space, Startup)",
        "register_dictation_hotkeys(translate, Bad, Startup)",
        "register_dictation_hotkeys(translate, Control+Shift+Space, StartupFallback)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture app;
    for (const auto& [k, v] : c.stored) app.settings().set(k, v);
    testing::RefusingHotkeyRegistry hotkeys(
        app.journal, [&](HotkeyRole role, const std::string& h) {
          return c.refused.count(std::string(hotkey_role_name(role)) + ":" + h) > 0;
        });
    install_app_modules(*app.core, {.hotkeys = &hotkeys});
    ASSERT_TRUE(setup_app(*app.core, *app.shell));
    app.core->stop_background_threads();
    EXPECT_EQ(app.calls_starting("register_"), c.registrations);
  }
}

TEST(Setup, LaunchAtLoginFollowsTheSetting) {
  struct Case {
    std::optional<Json> stored;
    bool enabled;
    bool query_fails;
    std::vector<bool> changes;
  };
  const std::vector<Case> cases = {
      {true, false, false, {true}},         {true, true, false, {}},
      {std::nullopt, true, false, {false}}, {"true", true, false, {false}},
      {true, false, true, {true}},          {false, false, true, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    AppFixture app;
    if (c.stored) app.settings().set("launchAtLogin", *c.stored);
    app.shell->fake_launch_at_login().enabled = c.enabled;
    app.shell->fake_launch_at_login().fail_query = c.query_fails;
    ASSERT_TRUE(setup_app(*app.core, *app.shell));
    EXPECT_EQ(app.shell->fake_launch_at_login().changes, c.changes);
  }
}

TEST(Setup, EnvFileAddressesAreLoopbackOnly) {
  char tmpl[] = "/tmp/sondrel-setup-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = tmpl;
  std::ofstream(dir / ".env.local") << "SONDREL_API_URL=https://elsewhere.example\n"
                                       "SONDREL_AUTH_URL=http://127.0.0.1:4000/\n";
  {
    AppFixture app(dir);
    app.env["SONDREL_UPDATE_URL"] = "https://updates.example";
    ScopedLogCapture log;
    ASSERT_TRUE(setup_app(*app.core, *app.shell));
    ServiceUrls urls = app.core->service_urls();
    EXPECT_EQ(urls.auth, "http://127.0.0.1:4000");
    EXPECT_EQ(urls.api, "https://api.sondrel.app");
    EXPECT_EQ(urls.update, "https://updates.example");
    std::vector<std::string> texts = log.texts();
    EXPECT_EQ(texts.at(0), "[Startup] .env.local loaded");
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "[Startup] SONDREL_API_URL from .env.local ignored: it may only name a "
                        "loopback address"),
              texts.end());
  }
  std::filesystem::remove_all(dir);
}

TEST(ShellCallbacks, WindowEventsSecondLaunchAndRunEvents) {
  AppFixture app;
  using Kind = shell::WindowEvent::Kind;

  shell::WindowEvent close{Kind::kCloseRequested};
  on_window_event(*app.shell->window("main"), close);
  EXPECT_TRUE(close.close_prevented) << "closing main only hides it";
  EXPECT_FALSE(app.shell->fake_window("main")->state().visible);
  shell::WindowEvent other_close{Kind::kCloseRequested};
  on_window_event(*app.shell->window("visualizer"), other_close);
  EXPECT_FALSE(other_close.close_prevented);

  shell::WindowEvent gained{Kind::kFocused, true};
  on_window_event(*app.shell->window("tray-popover"), gained);
  EXPECT_TRUE(app.shell->fake_window("tray-popover")->state().visible);
  shell::WindowEvent lost{Kind::kFocused, false};
  on_window_event(*app.shell->window("tray-popover"), lost);
  EXPECT_FALSE(app.shell->fake_window("tray-popover")->state().visible);

  shell::fake::WindowState hidden = app.shell->fake_window("main")->state();
  hidden.visible = false;
  hidden.minimized = true;
  hidden.focused = false;
  app.shell->fake_window("main")->set_state(hidden);
  ScopedLogCapture log;
  on_second_instance(*app.shell);
  shell::fake::WindowState shown = app.shell->fake_window("main")->state();
  EXPECT_TRUE(shown.visible && !shown.minimized && shown.focused);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "[SingleInstance] Existing Sondrel instance detected; focusing "
                             "current windows."}));

  platform::fake::FakeProcessSpawner spawner;
  spawner.script("supervisor", {.exit_on_stdin_close = 0});
  auto supervisor =
      spawner.spawn({.program = "supervisor", .stdin_mode = platform::StdioMode::kPipe});
  ASSERT_TRUE(supervisor);
  {
    auto state = app.core->offline->lock_state();
    state->phase = "ready";
    state->servers.push_back(
        std::make_unique<offline::ModelServer>(std::move(*supervisor), true, "key", 77, 40000));
  }
  on_run_event(*app.core, shell::RunEvent::kReady);
  EXPECT_EQ(app.core->offline->lock_state()->servers.size(), 1u);
  for (shell::RunEvent e :
       {shell::RunEvent::kExitRequested, shell::RunEvent::kExit, shell::RunEvent::kResumed}) {
    on_run_event(*app.core, e);
  }
  EXPECT_TRUE(spawner.processes()[0]->stdin_closed()) << "the model server's lifeline is closed";
  EXPECT_TRUE(app.core->offline->lock_state()->servers.empty());
  EXPECT_EQ(app.core->offline->lock_state()->phase, "off");
  EXPECT_EQ(app.journal->calls(),
            (std::vector<std::string>{"shutdown_local_servers", "shutdown_local_servers",
                                      "handle_system_wake"}));
}

TEST(RunApp, AssemblesBuildsAndRuns) {
  AppFixture app;
  shell::fake::FakeShellBuilder builder;
  ScopedLogCapture log;
  EXPECT_EQ(run_app_with(*app.core, builder), 0);
  EXPECT_EQ(builder.assembly(),
            (std::vector<std::string>{
                "single-instance", "window-event-hook", "setup-hook", "facility:launch-at-login",
                "facility:settings-store", "facility:url-opener", "facility:file-dialogs",
                "facility:window-positioner", "facility:updater", "command-handler", "build"}));
  std::vector<std::string> calls = app.journal->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "build_app_config");
  EXPECT_EQ(calls[1], "prune_recent_history") << "setup runs once the loop is ready";
}

TEST(RunApp, FatalAndHandOverPaths) {
  struct Case {
    const char* name;
    bool config_fails;
    bool build_fails;
    bool another_instance;
    bool tray_fails;
    int exit_code;
    bool setup_ran;
  };
  const std::vector<Case> cases = {
      {"configuration fails", true, false, false, false, kFatalExitCode, false},
      {"application build fails", false, true, false, false, kFatalExitCode, false},
      {"another instance runs", false, false, true, false, 0, false},
      {"setup fails", false, false, false, true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture app;
    struct BadConfiguration : StandInAppConfiguration {
      using StandInAppConfiguration::StandInAppConfiguration;
      Result<std::vector<shell::WindowConfig>> build_app_config() override {
        return make_error("bad config");
      }
    } bad_configuration(app.journal);
    testing::TraylessDesktop trayless(app.journal);
    install_app_modules(*app.core,
                        {.desktop = c.tray_fails ? &trayless : nullptr,
                         .configuration = c.config_fails ? &bad_configuration : nullptr});
    shell::fake::FakeShellBuilder builder;
    builder.fail_build = c.build_fails;
    builder.another_instance_running = c.another_instance;
    ScopedLogCapture log;
    EXPECT_EQ(run_app_with(*app.core, builder), c.exit_code);
    EXPECT_EQ(app.called("prune_recent_history"), c.setup_ran);
    bool fatal_line = false;
    for (const auto& line : log.lines()) fatal_line |= line.stream == 2;
    EXPECT_EQ(fatal_line, c.exit_code != 0);
  }
}

TEST(RunApp, ConfigurationIsBuiltOnABigStack) {
  size_t stack = 0;
  ASSERT_TRUE(run_on_big_stack([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(QuitApp, ExitsWithZeroThroughTheRunEvents) {
  AppFixture app;
  quit_app(*app.shell);
  EXPECT_EQ(app.shell->exit_code(), 0);
}

}  // namespace
}  // namespace sondrel::app
