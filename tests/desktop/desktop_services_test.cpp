#include "desktop/desktop_services.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "desktop_fixture.hpp"
#include "shell/tray_image.hpp"
#include "support/subprocess.hpp"

namespace sondrel::desktop {
namespace {

using testing::DesktopFixture;

TEST(Tray, SetupShowsThePlainMarkForTheMainScaleWithItsTwoMenuPicks) {
  DesktopFixture f;
  auto state = f.window("main")->state();
  state.scale_factor = 2.0;
  f.window("main")->set_state(state);

  ASSERT_TRUE(f.core->modules.desktop->build_tray(*f.shell));

  ASSERT_EQ(f.tray->icons().size(), 1u);
  EXPECT_EQ(f.tray->icons()[0], shell::tray_mark_image(32));
  EXPECT_EQ(f.tray->menu_labels(), (std::vector<std::string>{"Open Sondrel", "Quick settings"}));
  std::lock_guard lock(f.core->app_state.mutex);
  EXPECT_EQ(f.core->app_state.tray_icon, f.tray);
}

TEST(Tray, AFailedTrayFailsSetup) {
  DesktopFixture f;
  f.tray_fails = true;
  auto built = f.core->modules.desktop->build_tray(*f.shell);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "no notification area");
}

TEST(Tray, TheBadgeIsDrawnOnTheUiThreadOnlyOnceTheTrayExists) {
  DesktopFixture f;
  f.services->schedule_tray_badge(*f.shell);
  EXPECT_EQ(f.shell->run_until_idle(), 1u);
  EXPECT_TRUE(f.tray->icons().empty()) << "no tray yet: nothing to redraw";

  ASSERT_TRUE(f.services->build_tray(*f.shell));
  f.services->schedule_tray_badge(*f.shell);
  EXPECT_EQ(f.tray->icons().size(), 1u) << "posted, not run in the caller";
  f.shell->run_until_idle();

  const auto icons = f.tray->icons();
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[1], shell::draw_update_badge(icons[0]));
}

TEST(Tray, QuickSettingsTogglesThePopoverAtTheCornerOfThePointersWorkArea) {
  DesktopFixture f;
  f.platform.monitors.set_monitors({
      {.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .primary = true},
      {.bounds = {1920, 0, 3840, 1080}, .work_area = {1920, 32, 3840, 1080}},
  });
  ASSERT_TRUE(f.services->build_tray(*f.shell));
  auto popover = f.window("tray-popover");
  auto state = popover->state();
  state.size = {360, 480};
  popover->set_state(state);

  ASSERT_TRUE(f.tray->activate("Quick settings"));
  EXPECT_FALSE(popover->state().visible) << "a visible popover is hidden";

  f.shell->set_cursor_position(std::pair{2500.0, 500.0});
  ASSERT_TRUE(f.tray->activate("Quick settings"));
  state = popover->state();
  EXPECT_TRUE(state.visible);
  EXPECT_TRUE(state.focused);
  EXPECT_EQ(state.position, (shell::PhysicalPosition{3480, 32}));

  ASSERT_TRUE(f.tray->activate("Quick settings"));
  ASSERT_FALSE(popover->state().visible);
  f.shell->set_cursor_position(std::nullopt);  // unknown pointer: the primary monitor
  ASSERT_TRUE(f.tray->activate("Quick settings"));
  EXPECT_EQ(popover->state().position, (shell::PhysicalPosition{1560, 0}));
}

TEST(Tray, AReportedTrayRectangleIsUsedClampedOrUnclampedWithALogLine) {
  DesktopFixture f;
  ASSERT_TRUE(f.services->build_tray(*f.shell));
  f.tray->set_icon_rect(shell::PhysicalRect{{1900, 1040}, {20, 40}});
  auto popover = f.window("tray-popover");
  auto state = popover->state();
  state.size = {400, 300};
  state.visible = false;
  popover->set_state(state);

  f.services->toggle_tray_popover(*f.shell);
  EXPECT_EQ(popover->state().position, (shell::PhysicalPosition{1520, 740}));

  // Without monitors the constrained move fails and the unclamped position is taken.
  (void)popover->hide();
  f.platform.monitors.set_monitors({});
  ScopedLogCapture log;
  f.services->toggle_tray_popover(*f.shell);
  EXPECT_EQ(popover->state().position, (shell::PhysicalPosition{1710, 740}));
  EXPECT_TRUE(popover->state().visible);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].stream, 2);
  EXPECT_NE(
      lines[0].text.find("[Tray] move_window_constrained failed: No monitor found for the window"),
      std::string::npos)
      << lines[0].text;
}

TEST(Tray, OpenSondrelHidesThePopoverAndBringsTheMainWindowBack) {
  DesktopFixture f;
  ASSERT_TRUE(f.services->build_tray(*f.shell));
  auto main = f.window("main");
  auto state = main->state();
  state.visible = false;
  state.minimized = true;
  main->set_state(state);

  ASSERT_TRUE(f.tray->activate("Open Sondrel"));

  EXPECT_FALSE(f.window("tray-popover")->state().visible);
  state = main->state();
  EXPECT_TRUE(state.visible);
  EXPECT_FALSE(state.minimized);
  EXPECT_TRUE(state.focused);
}

TEST(TrayCommands, ResizeAndOpenSettings) {
  DesktopFixture f({"main", "tray-popover"});
  auto popover = f.window("tray-popover");
  auto state = popover->state();
  state.scale_factor = 1.5;
  popover->set_state(state);

  auto resized = f.call("resize_tray_popover", R"({"width":320,"height":401})");
  EXPECT_TRUE(resized.ok) << resized.json;
  EXPECT_EQ(resized.json, "null");
  EXPECT_EQ(popover->state().size, (shell::PhysicalSize{480, 602}));

  popover->fail_operations({"set_size"});
  auto refused = f.call("resize_tray_popover", R"({"width":320,"height":400})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, "\"set_size failed (scripted)\"");

  auto main_state = f.window("main")->state();
  main_state.minimized = true;
  main_state.visible = false;
  f.window("main")->set_state(main_state);
  EXPECT_EQ(f.call("open_settings_window").json, "null");
  EXPECT_TRUE(f.window("main")->state().visible);
  EXPECT_FALSE(f.window("main")->state().minimized);

  DesktopFixture bare({"main"});
  auto missing = bare.call("resize_tray_popover", R"({"width":1,"height":1})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"tray-popover window not found\"");
}

TEST(WindowChrome, SavedThemeAndCommandSetTheDarkFlag) {
  DesktopFixture f;
  f.shell->settings_store()->set("appearanceChromeTheme", "light");
  f.core->modules.desktop->apply_saved_chrome(*f.shell);
  EXPECT_EQ(f.window("main")->state().dark_theme, true) << "a saved light theme starts dark";
  EXPECT_EQ(f.window("tray-popover")->state().dark_theme, true);

  struct Case {
    const char* theme;
    bool dark;
  };
  for (const Case& c :
       std::vector<Case>{{"light", false}, {"highContrast", true}, {"dark", true}}) {
    auto reply = f.call("sync_native_window_chrome",
                        std::string(R"({"chromeTheme":")") + c.theme + R"(","transparency":1})");
    EXPECT_EQ(reply.json, "null");
    EXPECT_EQ(f.window("main")->state().dark_theme, c.dark) << c.theme;
    EXPECT_EQ(f.window("tray-popover")->state().dark_theme, c.dark) << c.theme;
  }

  DesktopFixture popover_only({"tray-popover"});
  EXPECT_EQ(
      popover_only.call("sync_native_window_chrome", R"({"chromeTheme":"light","transparency":1})")
          .json,
      "null");
  EXPECT_EQ(popover_only.window("tray-popover")->state().dark_theme, false)
      << "a missing main window does not stop the popover's";
}

TEST(WindowChrome, TaskbarIconLeadsWithTheSizeForTheWindowsScale) {
  DesktopFixture f;
  f.core->modules.desktop->set_main_taskbar_icon(*f.window("main"));
  EXPECT_EQ(f.window("main")->state().icon_sizes, (std::vector<uint32_t>{32, 16, 24, 48, 64, 256}));

  auto state = f.window("main")->state();
  state.scale_factor = 1.75;  // 168 dpi
  f.window("main")->set_state(state);
  f.core->modules.desktop->set_main_taskbar_icon(*f.window("main"));
  EXPECT_EQ(f.window("main")->state().icon_sizes.front(), 56u);
  EXPECT_EQ(f.window("main")->state().icon_sizes.size(), 7u);
}

TEST(PermissionGuide, ReturningShowsTheMainWindowAndStayingChangesNothing) {
  DesktopFixture f;
  auto main = f.window("main");
  shell::fake::WindowState away = main->state();
  away.visible = false;
  away.minimized = true;
  away.focused = false;
  main->set_state(away);

  EXPECT_EQ(f.call("close_permission_guide", R"({"returnToSondrel":false})").json, "null");
  auto state = main->state();
  EXPECT_FALSE(state.visible);
  EXPECT_TRUE(state.minimized);

  EXPECT_EQ(f.call("close_permission_guide", R"({"returnToSondrel":true})").json, "null");
  state = main->state();
  EXPECT_TRUE(state.visible);
  EXPECT_FALSE(state.minimized);
  EXPECT_TRUE(state.focused);
}

TEST(PlatformInfo, WindowsConstantsOnTheFakeAndLinuxOnTheLinuxProfile) {
  DesktopFixture f;
  auto reply = f.call("get_platform_info");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json,
            R"({"platform":"windows","displayName":"Windows","defaultHotkeys":{"dictation":)"
            R"("Control+Alt+Space","command":"Control+Alt+Shift+Space","translate":)"
            R"("Control+Shift+Space"},"capabilities":{"advancedHotkeys":true,"fnHotkey":false,)"
            R"("richClipboard":true,"mediaControl":true,"taskbarVisibility":true}})");

  DesktopFixture on_linux({"main"}, linux_profile({.advanced_hotkeys = false,
                                                   .fn_hotkey = true,
                                                   .rich_clipboard = true,
                                                   .media_control = true,
                                                   .taskbar_visibility = true}));
  EXPECT_EQ(on_linux.call("get_platform_info").json,
            R"({"platform":"linux","displayName":"Linux","defaultHotkeys":{"dictation":)"
            R"("Control+Alt+Space","command":"Control+Alt+Shift+Space","translate":)"
            R"("Control+Shift+Space"},"capabilities":{"advancedHotkeys":false,"fnHotkey":false,)"
            R"("richClipboard":true,"mediaControl":true,"taskbarVisibility":true}})");
}

TEST(PlatformPermissions, ProbeTable) {
  const PermissionWording wording = windows_profile().wording;
  struct Case {
    const char* what;
    bool default_input;
    bool enumeration_fails;
    bool media_unavailable;
    const char* microphone;
    const char* media;
  };
  const std::vector<Case> cases = {
      {"a default input", true, true, false, "granted", "granted"},
      {"no microphone, working service", false, false, false, "granted", "granted"},
      {"enumeration fails", false, true, false, "denied", "granted"},
      {"no media-session manager", true, false, true, "granted", "unavailable"},
  };
  for (const Case& c : cases) {
    platform::fake::FakePlatform p;
    if (c.default_input) p.audio_host.add_input("Mic");
    if (c.enumeration_fails) p.audio_host.fail_enumeration("no audio service");
    if (c.media_unavailable) p.media_sessions.set_unavailable("no manager");

    auto rows = probe_platform_permissions(p.audio_host, p.media_sessions, wording);

    ASSERT_EQ(rows.size(), 4u);
    const bool denied = std::string(c.microphone) == "denied";
    EXPECT_EQ(rows[0],
              (bridge::PermissionStatus{"microphone", c.microphone, true,
                                        denied ? std::string(wording.microphone_denied) : ""}))
        << c.what;
    EXPECT_EQ(rows[1], (bridge::PermissionStatus{"globalShortcuts", "granted", true, ""}));
    EXPECT_EQ(rows[2], (bridge::PermissionStatus{"inputInjection", "granted", true,
                                                 std::string(wording.input_injection)}));
    const bool unavailable = std::string(c.media) == "unavailable";
    EXPECT_EQ(rows[3], (bridge::PermissionStatus{
                           "mediaControl", c.media, false,
                           unavailable ? std::string(wording.media_control_unavailable) : ""}))
        << c.what;
  }
}

TEST(PlatformPermissions, CommandsReplyWithTheRowsAndOnlyMicrophoneOpensItsPage) {
  DesktopFixture f;
  f.platform.audio_host.fail_enumeration("no audio service");
  auto status = f.call("get_platform_permissions_status");
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_EQ(status.json,
            R"([{"id":"microphone","status":"denied","required":true,"detail":"Windows isn't )"
            R"(sharing a microphone with Sondrel. Allow access in Privacy settings."},)"
            R"({"id":"globalShortcuts","status":"granted","required":true,"detail":""},)"
            R"({"id":"inputInjection","status":"granted","required":true,"detail":"Windows )"
            R"(doesn't allow typing into apps running as administrator. In those, your text )"
            R"(stays on the clipboard."},{"id":"mediaControl","status":"granted","required":)"
            R"(false,"detail":""}])");

  for (const char* id : {"camera", "", "Microphone"}) {
    auto reply =
        f.call("request_platform_permission", std::string(R"({"permissionId":")") + id + R"("})");
    EXPECT_EQ(reply.json, status.json) << id;
  }
  EXPECT_EQ(f.microphone_pages_opened, 0);
  EXPECT_EQ(f.call("request_platform_permission", R"({"permissionId":"microphone"})").json,
            status.json);
  EXPECT_EQ(f.microphone_pages_opened, 1);
}

TEST(PlatformPermissions, TheLinuxRowsSayTheSameWithoutNamingWindows) {
  DesktopFixture f({"main"}, linux_profile({}));
  f.platform.audio_host.fail_enumeration("no audio service");
  f.platform.media_sessions.set_unavailable("no manager");
  auto status = f.call("get_platform_permissions_status");
  ASSERT_TRUE(status.ok) << status.json;
  const nlohmann::json rows = nlohmann::json::parse(status.json);
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::string> ids = {"microphone", "globalShortcuts", "inputInjection",
                                        "mediaControl"};
  const std::vector<std::string> statuses = {"denied", "granted", "granted", "unavailable"};
  const PermissionWording windows = windows_profile().wording;
  const std::vector<std::string_view> windows_details = {
      windows.microphone_denied, "", windows.input_injection, windows.media_control_unavailable};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(rows[i]["id"], ids[i]);
    EXPECT_EQ(rows[i]["status"], statuses[i]);
    const std::string detail = rows[i]["detail"];
    EXPECT_EQ(detail.empty(), windows_details[i].empty()) << "a detail where Windows has one";
    EXPECT_EQ(detail.find("Windows"), std::string::npos) << detail;
  }
  // No system page to open: the request just probes again.
  EXPECT_EQ(f.call("request_platform_permission", R"({"permissionId":"microphone"})").json,
            status.json);
}

TEST(HomeAppIcon, DataAddressForAKnownAppAndNullOtherwise) {
  DesktopFixture f;
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0, 1, 2};
  f.platform.app_icons.add_app("Gedit", "/usr/bin/gedit");
  f.platform.app_icons.set_icon("/usr/bin/gedit", png);

  for (const std::string& name : {std::string(), std::string("a/b"), std::string("a\\b"),
                                  std::string("x\ny"), std::string(256, 'g')}) {
    EXPECT_EQ(f.call("get_home_app_icon", nlohmann::json{{"name", name}}.dump()).json, "null");
  }
  EXPECT_TRUE(f.platform.app_icons.requested_sizes().empty()) << "refused names look nothing up";

  EXPECT_EQ(f.call("get_home_app_icon", R"({"name":"Unknown Thing"})").json, "null");
  auto reply = f.call("get_home_app_icon", R"({"name":"gedit"})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "\"data:image/png;base64," +
                            base64_encode(std::string_view(
                                reinterpret_cast<const char*>(png.data()), png.size())) +
                            "\"");
  EXPECT_EQ(f.platform.app_icons.requested_sizes(), (std::vector<uint32_t>{96}));
}

}  // namespace
}  // namespace sondrel::desktop
