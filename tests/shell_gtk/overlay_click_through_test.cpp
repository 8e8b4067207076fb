// GoogleTest and the shell fixture come before Xlib, whose macros (None, Bool) break them.
// clang-format off
#include <gtest/gtest.h>
#include "gtk_shell_fixture.hpp"
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <atomic>

#include "base/clock.hpp"
#include "desktop/visualizer_overlay.hpp"
#include "platform/fake/fake_foreground_window.hpp"

namespace sondrel::shell::gtk {
namespace {

using namespace std::chrono_literals;
using testing::on_ui;
using testing::TestShell;

// The deepest window under the pointer, as the X server routes a click: input shapes count.
unsigned long window_under_pointer(Display* display) {
  ::Window current = DefaultRootWindow(display);
  for (;;) {
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, current, &root, &child, &root_x, &root_y, &x, &y, &mask) ||
        child == 0) {
      return current;
    }
    current = child;
  }
}

bool has_net_wm_state(Display* display, unsigned long window, const char* state) {
  const Atom wanted = XInternAtom(display, state, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64,
                         False, XA_ATOM, &type, &format, &count, &remaining, &data) != Success) {
    return false;
  }
  bool found = false;
  if (data != nullptr && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == wanted;
  }
  if (data != nullptr) XFree(data);
  return found;
}

TEST(OverlayClickThrough, TheOverlayTakesThePointerOnlyOverItsHitRegion) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);

  TestShell t;
  ASSERT_TRUE(t.shell);
  platform::fake::FakeForegroundWindow foreground;
  foreground.set_monitor_bounds(
      platform::MonitorBounds{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1080}});
  std::atomic<bool> notch_mode{true};
  RealClock clock;
  auto overlay = std::make_unique<desktop::VisualizerOverlay>(notch_mode, foreground, clock);

  int code = t.run([&](Shell& shell) {
    ASSERT_TRUE(t.log.wait_for("page_loaded", "visualizer"));
    std::shared_ptr<Window> window = shell.window("visualizer");
    ASSERT_TRUE(window);
    overlay->position_visualizer_window(shell);
    ASSERT_TRUE(window->set_ignore_cursor_events(true));
    const unsigned long overlay_id = on_ui(shell, [&] {
      return static_cast<unsigned long>(gdk_x11_window_get_xid(
          gtk_widget_get_window(GTK_WIDGET(native_window(shell, "visualizer")))));
    });
    // Transparent and above the other windows, as the window manager sees it.
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display, overlay_id, &attributes));
    EXPECT_EQ(attributes.depth, 32) << "an RGBA visual";
    EXPECT_TRUE(sondrel::testing::wait_until(
        [&] { return has_net_wm_state(display, overlay_id, "_NET_WM_STATE_ABOVE"); }, 30s));

    // Placed at the top centre of the monitor: the client area starts at (510, 0).
    std::optional<PhysicalPosition> inner;
    ASSERT_TRUE(sondrel::testing::wait_until(
        [&] {
          auto position = window->inner_position();
          if (position) inner = *position;
          return position && *position == PhysicalPosition{510, 0};
        },
        30s))
        << "the overlay is at " << (inner ? inner->x : -1) << "," << (inner ? inner->y : -1);

    auto point_at = [&](int x, int y) {
      XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, inner->x + x, inner->y + y);
      XSync(display, False);
    };
    auto pointer_reaches_overlay = [&](bool expected) {
      return sondrel::testing::wait_until(
          [&] { return (window_under_pointer(display) == overlay_id) == expected; }, 30s);
    };

    point_at(150, 150);
    EXPECT_TRUE(pointer_reaches_overlay(false)) << "click-through before interaction";

    overlay->set_visualizer_hit_region(bridge::VisualizerHitRegion{100, 100, 200, 100, 800});
    Result<void> on =
        on_ui(shell, [&] { return overlay->set_visualizer_interactive(shell, true); });
    ASSERT_TRUE(on) << on.error().message;
    EXPECT_TRUE(pointer_reaches_overlay(true)) << "inside the region the overlay takes the click";

    point_at(600, 150);
    EXPECT_TRUE(pointer_reaches_overlay(false)) << "outside it the click goes through";
    point_at(299, 199);
    EXPECT_TRUE(pointer_reaches_overlay(true));

    Result<void> off =
        on_ui(shell, [&] { return overlay->set_visualizer_interactive(shell, false); });
    ASSERT_TRUE(off) << off.error().message;
    EXPECT_TRUE(pointer_reaches_overlay(false)) << "off again: click-through everywhere";
    overlay.reset();  // the hover thread ends while the shell still runs
  });
  EXPECT_EQ(code, 0);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace sondrel::shell::gtk
