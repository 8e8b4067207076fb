#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "shell_gtk/gtk_shell_fixture.hpp"

namespace sondrel::shell::gtk::testing {
namespace {

using sondrel::testing::Subprocess;
using sondrel::testing::wait_until;

TEST(GtkShellRun, ReadyWindowsSetupThenExitWithItsCode) {
  std::vector<std::string> order;  // UI thread
  TestShell t({}, {}, [&](GtkShellBuilder& builder) {
    builder.setup([&](Shell& shell) -> Result<void> {
      order.push_back("setup with " + std::to_string(shell.window_labels().size()) + " windows");
      shell.exit(3);
      return {};
    });
  });
  ASSERT_TRUE(t.shell);
  int code = t.shell->run([&](Shell& shell, RunEvent event) {
    switch (event) {
      case RunEvent::kReady:
        order.push_back("ready with " + std::to_string(shell.window_labels().size()) + " windows");
        break;
      case RunEvent::kExitRequested:
        order.push_back("exit requested");
        break;
      case RunEvent::kExit:
        order.push_back("exit");
        break;
      case RunEvent::kResumed:
        order.push_back("resumed");
        break;
    }
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"ready with 0 windows", "setup with 3 windows",
                                             "exit requested", "exit"}));
  // The loop is over: the windows are gone and work from other threads is refused.
  EXPECT_TRUE(t.shell->window_labels().empty());
  std::thread([&] {
    Result<std::shared_ptr<Window>> made = t.shell->create_window(t.context.windows[0]);
    EXPECT_FALSE(made);
  }).join();
}

TEST(GtkShellRun, ASetupErrorEndsTheLoopAtOnce) {
  std::vector<RunEvent> events;
  TestShell t({}, {}, [&](GtkShellBuilder& builder) {
    builder.setup([](Shell&) -> Result<void> { return make_error("no tray"); });
  });
  ASSERT_TRUE(t.shell);
  int code = t.shell->run([&](Shell&, RunEvent event) { events.push_back(event); });
  EXPECT_NE(code, 0);
  EXPECT_EQ(events, std::vector<RunEvent>{RunEvent::kReady});
}

TEST(GtkShellRun, TerminationSignalsExitLikeAQuit) {
  TestShell t;
  ASSERT_TRUE(t.shell);
  std::vector<RunEvent> events;
  int code = t.shell->run([&](Shell&, RunEvent event) {
    events.push_back(event);
    if (event == RunEvent::kReady) std::raise(SIGTERM);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(events,
            (std::vector<RunEvent>{RunEvent::kReady, RunEvent::kExitRequested, RunEvent::kExit}));
}

// A bus of our own standing in for the system bus, with a logind that only sends PrepareForSleep.
class PrivateSystemBus {
 public:
  PrivateSystemBus()
      : daemon_(Subprocess::start(
            {find_program("dbus-daemon"), "--session", "--print-address", "--nofork"},
            {.in = Subprocess::Stdin::kDevNull})) {
    std::optional<std::string> line = daemon_.read_stdout_line(kDeadline);
    if (!line) return;
    address_ = *line;
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) {
      address_.pop_back();
    }
    GError* error = nullptr;
    logind_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (logind_ == nullptr) {
      g_error_free(error);
      return;
    }
    GVariant* owned = g_dbus_connection_call_sync(
        logind_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
  }
  ~PrivateSystemBus() {
    if (logind_ != nullptr) g_object_unref(logind_);
    daemon_.kill(SIGTERM);
    daemon_.wait(kDeadline);
  }

  const std::string& address() const { return address_; }
  bool ready() const { return logind_ != nullptr; }

  void prepare_for_sleep(bool going_to_sleep) {
    g_dbus_connection_emit_signal(logind_, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", going_to_sleep), nullptr);
    g_dbus_connection_flush_sync(logind_, nullptr, nullptr);
  }

 private:
  Subprocess daemon_;
  std::string address_;
  GDBusConnection* logind_ = nullptr;
};

TEST(GtkShellRun, AWakeUpFromSleepIsReportedAsResumed) {
  PrivateSystemBus bus;
  ASSERT_TRUE(bus.ready());
  TestShell t({}, [&](GtkShellOptions& options) { options.system_bus_address = bus.address(); });
  ASSERT_TRUE(t.shell);
  std::atomic<int> resumed{0};
  int code = t.run(
      [&](Shell&) {
        // The shell subscribes in the background; the signal is sent until it is heard.
        bus.prepare_for_sleep(true);
        EXPECT_TRUE(wait_until(
            [&] {
              bus.prepare_for_sleep(false);
              return resumed > 0;
            },
            kDeadline));
      },
      [&](Shell&, RunEvent event) {
        if (event == RunEvent::kResumed) ++resumed;
      });
  EXPECT_EQ(code, 0);
}

TEST(GtkShellRun, NoSystemBusIsNoError) {
  TestShell t({}, [](GtkShellOptions& options) {
    options.system_bus_address = "unix:path=/nonexistent/sondrel-test-bus";
  });
  ASSERT_TRUE(t.shell);
  int code = t.run([&](Shell&) { ASSERT_TRUE(t.log.wait_for("page_loaded", "main")); });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace sondrel::shell::gtk::testing
