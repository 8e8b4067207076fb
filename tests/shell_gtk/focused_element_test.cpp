// GoogleTest comes before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/linux/x11_foreground_window.hpp"
#include "platform/linux/xrandr_monitors.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;

// Asks AT-SPI from another thread while this one serves the window's accessibility on its loop.
Result<bool> ask_while_serving(X11ForegroundWindow& foreground) {
  std::future<Result<bool>> answer =
      std::async(std::launch::async, [&] { return foreground.focused_element_is_editable(); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (answer.wait_for(0ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
  if (answer.wait_for(0ms) != std::future_status::ready) return make_error("no answer");
  return answer.get();
}

TEST(FocusedElementIsEditable, AFocusedEntryIsAndAFocusedButtonIsNot) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a display and a session bus";
  }
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto monitors = XrandrMonitors::open();
  ASSERT_TRUE(monitors);
  auto foreground = X11ForegroundWindow::open(
      **monitors, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
  ASSERT_TRUE(foreground);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* entry = gtk_entry_new();
  GtkWidget* button = gtk_button_new_with_label("Press");
  gtk_container_add(GTK_CONTAINER(box), entry);
  gtk_container_add(GTK_CONTAINER(box), button);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));

  struct Case {
    GtkWidget* focus;
    bool editable;
  };
  for (const Case& c : {Case{entry, true}, Case{button, false}}) {
    gtk_widget_grab_focus(c.focus);
    // The window manager activates the window a moment after it is shown.
    std::optional<Result<bool>> last;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
      gtk_window_present(GTK_WINDOW(window));
      last = ask_while_serving(**foreground);
    } while ((!*last || **last != c.editable) && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(*last) << last->error().message;
    EXPECT_EQ(**last, c.editable) << (c.editable ? "entry" : "button");
  }
  gtk_widget_destroy(window);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// In a child process of its own, since the accessibility library initialises once per process.
TEST(FocusedElementIsEditable, WithoutAnAccessibilityBusTheAnswerIsAnErrorText) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/sondrel-no-a11y-bus", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sondrel-no-session-bus", 1);
        auto monitors = XrandrMonitors::open();
        if (!monitors) std::_Exit(3);
        auto foreground = X11ForegroundWindow::open(
            **monitors,
            [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
        if (!foreground) std::_Exit(3);
        for (int call = 0; call < 2; ++call) {
          Result<bool> answer = (*foreground)->focused_element_is_editable();
          if (answer || answer.error().message.empty()) std::_Exit(1);
          std::fprintf(stderr, "answer: %s\n", answer.error().message.c_str());
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "answer: AT-SPI");
}

}  // namespace
}  // namespace sondrel::platform::linux_desktop
