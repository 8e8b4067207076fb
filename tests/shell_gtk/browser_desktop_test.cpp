#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app/core.hpp"
#include "desktop/desktop_services.hpp"
#include "shell/browser/browser_shell.hpp"
#include "shell/gtk/linux_desktop.hpp"
#include "shell/web/app_context.hpp"
#include "support/subprocess.hpp"

namespace sondrel::shell::gtk {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using sondrel::testing::wait_until;

// The desktop services of the browser shell: the real Linux backends that need no display,
// answering through a running browser shell whose windows are tabs.
class BrowserDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sondrel-browser-desktop-XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(root_ / "applications");
    std::ofstream(root_ / "applications/probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=Probe App\nExec=/bin/sh -c true\n"
           "Icon=probe-icon\n";
    const auto icon_folder = root_ / "icons/hicolor/128x128/apps";
    std::filesystem::create_directories(icon_folder);
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 128, 128);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    ASSERT_TRUE(
        gdk_pixbuf_save(pixbuf, (icon_folder / "probe-icon.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);

    context_.files = &files_;
    browser::BrowserShellOptions options;
    options.context = &context_;
    options.data_folder = root_ / "data";
    options.exit_on_termination_signals = false;
    options.announce = [this](const std::string&) {
      std::lock_guard lock(mutex_);
      ++announced_;
    };
    browser::BrowserShellBuilder builder(std::move(options));
    std::vector<WindowConfig> windows;
    for (const char* label : {"main", "tray-popover"}) {
      WindowConfig config;
      config.label = label;
      config.url = "index.html";
      windows.push_back(config);
    }
    auto built = builder.build_browser_shell(std::move(windows));
    ASSERT_TRUE(built) << built.error().message;
    shell_ = std::move(*built);
    ui_thread_ = std::thread([this] { shell_->run([](Shell&, RunEvent) {}); });
    ASSERT_TRUE(wait_until(
        [this] {
          std::lock_guard lock(mutex_);
          return announced_ == 2;
        },
        30s));

    app::CoreEnvironment environment;
    environment.working_folder = root_;
    core_ = std::make_unique<app::Core>(std::move(environment));
    desktop_ = LinuxDesktop::open_without_display(
        [this](std::string_view name) -> std::optional<std::string> {
          if (name == "XDG_DATA_HOME") return root_.string();
          if (name == "XDG_DATA_DIRS") return (root_ / "none").string();
          if (name == "PATH") return "/usr/bin:/bin";
          return std::nullopt;
        },
        {.advanced_hotkeys = true,
         .fn_hotkey = true,
         .rich_clipboard = false,
         .media_control = true,
         .taskbar_visibility = true});
    services_ = std::make_unique<desktop::DesktopServices>(*core_, desktop_->backends());
    services_->register_display_free_commands();
  }

  void TearDown() override {
    if (shell_) {
      shell_->exit(0);
      if (ui_thread_.joinable()) ui_thread_.join();
    }
    services_.reset();
    if (core_) core_->stop_background_threads();
    shell_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Dispatches a call as a page of "main" would make it.
  CommandRequest::Reply call(std::string command, std::string json_args = "{}") {
    auto reply = std::make_shared<std::promise<CommandRequest::Reply>>();
    std::future<CommandRequest::Reply> answered = reply->get_future();
    CommandRequest request;
    request.command = std::move(command);
    request.json_args = std::move(json_args);
    request.window_label = "main";
    request.shell = shell_.get();
    request.respond = [reply](CommandRequest::Reply r) { reply->set_value(std::move(r)); };
    if (!core_->commands.dispatch(request)) return {false, "\"not dispatched\""};
    if (answered.wait_for(30s) != std::future_status::ready) return {false, "\"no reply\""};
    return answered.get();
  }

  std::filesystem::path root_;
  web::EmbeddedFiles files_{std::span<const web::EmbeddedFile>()};
  web::AppContext context_;
  std::mutex mutex_;
  int announced_ = 0;  // guarded by mutex_
  std::unique_ptr<browser::BrowserShell> shell_;
  std::thread ui_thread_;
  std::unique_ptr<app::Core> core_;
  std::unique_ptr<LinuxDesktop> desktop_;
  std::unique_ptr<desktop::DesktopServices> services_;
};

TEST_F(BrowserDesktopTest, AnswersThePlatformTheRowsAndAnEntrysIcon) {
  CommandRequest::Reply info = call("get_platform_info");
  ASSERT_TRUE(info.ok) << info.json;
  // No Fn key on Linux, and a tab has no taskbar entry.
  EXPECT_EQ(Json::parse(info.json),
            Json::parse(R"({"platform":"linux","displayName":"Linux","defaultHotkeys":{)"
                        R"("dictation":"Control+Alt+Space","command":"Control+Alt+Shift+Space",)"
                        R"("translate":"Control+Shift+Space"},"capabilities":{)"
                        R"("advancedHotkeys":true,"fnHotkey":false,"richClipboard":false,)"
                        R"("mediaControl":true,"taskbarVisibility":false}})"));

  CommandRequest::Reply rows = call("get_platform_permissions_status");
  ASSERT_TRUE(rows.ok) << rows.json;
  std::vector<std::string> ids;
  for (const Json& row : Json::parse(rows.json)) {
    ids.push_back(row["id"]);
    EXPECT_TRUE(row["status"] == "granted" || row["status"] == "denied" ||
                row["status"] == "unavailable")
        << row.dump();
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"microphone", "globalShortcuts", "inputInjection",
                                           "mediaControl"}));

  CommandRequest::Reply icon = call("get_home_app_icon", R"({"name":"Probe App"})");
  ASSERT_TRUE(icon.ok) << icon.json;
  EXPECT_TRUE(Json::parse(icon.json).get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_EQ(call("get_home_app_icon", R"({"name":"No Such Application"})").json, "null");
}

TEST_F(BrowserDesktopTest, WindowRequestsAreRecordedOnTheTabsAndTheOverlayIsNotThere) {
  std::shared_ptr<Window> main = shell_->window("main");
  std::shared_ptr<Window> popover = shell_->window("tray-popover");
  ASSERT_TRUE(main && popover);
  ASSERT_TRUE(main->hide());
  EXPECT_TRUE(call("open_settings_window").ok);
  EXPECT_EQ(main->is_visible(), true);
  EXPECT_EQ(main->is_focused(), true);

  EXPECT_TRUE(call("resize_tray_popover", R"({"width":340,"height":520})").ok);
  EXPECT_EQ(popover->outer_size(), (PhysicalSize{340, 520}));

  EXPECT_TRUE(call("sync_native_window_chrome", R"({"chromeTheme":"dark","transparency":1})").ok);
  // The overlay is not there: its commands stay unknown.
  for (const char* command : {"visualizer_layout", "set_visualizer_interactive"}) {
    CommandRequest::Reply reply = call(command, R"({"interactive":true})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json,
              "\"Command " + std::string(command) + " is not available in this build\"");
  }
}

}  // namespace
}  // namespace sondrel::shell::gtk
