// GoogleTest comes before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include "platform/linux/x11_foreground_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/linux/xrandr_monitors.hpp"
#include "platform/process_name.hpp"
#include "platform_linux/x11_test_clients.hpp"
#include "support/subprocess.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;

// A window of this process with the properties a toolkit sets, activated through the window
// manager.
class TestAppWindow {
 public:
  TestAppWindow(const std::string& title, const std::string& res_name, const std::string& res_class)
      : title_(title), display_(testing::open_test_display()) {
    window_ =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 100, 300, 200, 0, 0, 0);
    const long pid = ::getpid();
    XChangeProperty(display_, window_, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XChangeProperty(display_, window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XClassHint hint{const_cast<char*>(res_name.c_str()), const_cast<char*>(res_class.c_str())};
    XSetClassHint(display_, window_, &hint);
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapRaised(display_, window_);
    testing::wait_for_event(display_, 10s, [](XEvent& e) { return e.type == MapNotify; });
  }
  ~TestAppWindow() {
    XDestroyWindow(display_, window_);
    testing::close_test_display(display_);
  }

  unsigned long id() const { return window_; }
  const std::string& title() const { return title_; }

  // Asks the window manager, as a pager would, to make it the active window.
  void activate() { client_message("_NET_ACTIVE_WINDOW", {2, CurrentTime, 0}); }
  void set_fullscreen(bool on) {
    client_message("_NET_WM_STATE",
                   {on ? 1 : 0, static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN")), 0});
  }
  void mark_as_desktop() {
    const long type = static_cast<long>(atom("_NET_WM_WINDOW_TYPE_DESKTOP"));
    XChangeProperty(display_, window_, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
    XSync(display_, False);
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  void client_message(const char* type, std::array<long, 3> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    for (size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
  }

  std::string title_;
  Display* display_;
  ::Window window_ = 0;
};

class X11ForegroundWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs an X display (run under scripts/with-test-desktop)";
    }
    char pattern[] = "/tmp/sondrel-fg-XXXXXX";
    data_home_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(data_home_ / "applications");
    std::ofstream(data_home_ / "applications/org.example.Probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=Sondrel Probe\nExec=probe\n"
           "StartupWMClass=SondrelProbe\n";
    std::ofstream(data_home_ / "applications/org.example.Console.desktop")
        << "[Desktop Entry]\nType=Application\nName=Probe Console\nExec=probe-console\n"
           "StartupWMClass=ProbeConsole\nCategories=System;TerminalEmulator;\n";
    std::ofstream(data_home_ / "applications/org.example.Named.desktop")
        << "[Desktop Entry]\nType=Application\nName=Warp Terminal\nExec=probe-named\n"
           "StartupWMClass=ProbeNamed\n";
    auto monitors = XrandrMonitors::open();
    ASSERT_TRUE(monitors) << monitors.error().message;
    monitors_ = std::move(*monitors);
    auto opened = X11ForegroundWindow::open(
        *monitors_, [this](std::string_view name) -> std::optional<std::string> {
          if (name == "XDG_DATA_HOME") return data_home_.string();
          if (name == "XDG_DATA_DIRS") return (data_home_ / "none").string();
          return std::nullopt;
        });
    ASSERT_TRUE(opened) << opened.error().message;
    foreground_ = std::move(*opened);
  }
  void TearDown() override {
    foreground_.reset();
    std::error_code ignored;
    if (!data_home_.empty()) std::filesystem::remove_all(data_home_, ignored);
  }

  // Titles are unique to this process and window: the test display is shared, so another
  // test's window may be the active one for a moment.
  static std::string unique_title() {
    static int next = 0;
    return "Probe ✓ title " + std::to_string(::getpid()) + "-" + std::to_string(++next);
  }

  bool becomes_active(TestAppWindow& window) {
    return sondrel::testing::wait_until(
        [&] {
          window.activate();
          return foreground_->foreground_window_app().title == window.title();
        },
        30s);
  }

  std::filesystem::path data_home_;
  std::unique_ptr<XrandrMonitors> monitors_;
  std::unique_ptr<X11ForegroundWindow> foreground_;
};

TEST_F(X11ForegroundWindowTest, NamesTheActiveWindowsProcessEntryAndTitle) {
  TestAppWindow window(unique_title(), "sondrel-probe", "SondrelProbe");
  ASSERT_TRUE(becomes_active(window)) << "openbox never made the test window active";

  const ForegroundApp app = foreground_->foreground_window_app();
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  EXPECT_EQ(app.process_name, process_name_from_path(self.string()).value_or("?"));
  EXPECT_EQ(app.description, "Sondrel Probe") << "the desktop entry of its WM_CLASS";
  EXPECT_EQ(app.title, window.title());
}

TEST_F(X11ForegroundWindowTest, WithoutAnEntryTheDescriptionIsTheProcessName) {
  TestAppWindow window(unique_title(), "unlisted", "Unlisted");
  ASSERT_TRUE(becomes_active(window));
  const ForegroundApp app = foreground_->foreground_window_app();
  EXPECT_EQ(app.description, app.process_name);
}

TEST_F(X11ForegroundWindowTest, TellsTerminalsByEntryCategoryNameOrWindowClass) {
  struct Case {
    const char* res_name;
    const char* res_class;
    bool terminal;
  };
  for (const Case& c : {Case{"sondrel-probe", "SondrelProbe", false},
                        Case{"probe-console", "ProbeConsole", true},  // Categories
                        Case{"probe-named", "ProbeNamed", true},      // its name is a terminal's
                        Case{"xterm", "XTerm", true},                 // WM_CLASS alone
                        Case{"kitty", "kitty", true}, Case{"st-256color", "st-256color", true}}) {
    SCOPED_TRACE(c.res_class);
    TestAppWindow window(unique_title(), c.res_name, c.res_class);
    ASSERT_TRUE(becomes_active(window));
    EXPECT_EQ(foreground_->foreground_window_app().terminal, c.terminal);
  }
}

TEST_F(X11ForegroundWindowTest, MonitorBoundsAndWhetherTheWindowCoversThem) {
  TestAppWindow window(unique_title(), "sondrel-probe", "SondrelProbe");
  ASSERT_TRUE(becomes_active(window));

  std::optional<MonitorBounds> bounds = foreground_->foreground_monitor_bounds();
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->bounds, (Rect{0, 0, 1920, 1080})) << "the test desktop's one screen";
  EXPECT_GE(bounds->work_area.left, 0);
  EXPECT_LE(bounds->work_area.bottom, 1080);
  EXPECT_FALSE(bounds->covered);

  window.set_fullscreen(true);
  EXPECT_TRUE(sondrel::testing::wait_until(
      [&] {
        auto now = foreground_->foreground_monitor_bounds();
        return now && now->covered;
      },
      30s))
      << "a full-screen window takes the monitor";

  window.mark_as_desktop();
  auto desktop = foreground_->foreground_monitor_bounds();
  ASSERT_TRUE(desktop);
  EXPECT_FALSE(desktop->covered) << "the desktop window itself never counts";
}

TEST(XrandrMonitors, TheTestScreenIsOneMonitorHoldingItsWindows) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
  auto monitors = XrandrMonitors::open();
  ASSERT_TRUE(monitors) << monitors.error().message;
  const std::vector<Monitor> all = (*monitors)->monitors();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].bounds, (Rect{0, 0, 1920, 1080}));
  TestAppWindow window("Probe ✓ title", "a", "A");
  auto of_window = (*monitors)->monitor_of_window(window.id());
  ASSERT_TRUE(of_window);
  EXPECT_EQ(of_window->bounds, all[0].bounds);
  EXPECT_FALSE((*monitors)->monitor_of_window(0x7fffffff)) << "a window that does not exist";
}

}  // namespace
}  // namespace sondrel::platform::linux_desktop
