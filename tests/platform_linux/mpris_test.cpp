#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "dictation/media_control.hpp"
#include "platform/linux/mpris_media_sessions.hpp"
#include "support/subprocess.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::Subprocess;

constexpr auto kMprisDeadline = 10s;  // against hangs only; the bound under test is 500 ms per call

constexpr const char* kPlayerXml = R"(<node>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Pause"/>
    <method name="Play"/>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
  </interface>
</node>)";

struct PlayerScript {
  std::string status = "Playing";
  bool can_pause = true;
  bool can_play = true;
  bool hang_methods = false;  // Pause and Play are received but never answered
  bool freeze = false;        // the first property read blocks the player until it is stopped
};

// An MPRIS player on its own thread and main loop: owns its bus name, exports the Player
// interface and records the calls it gets. An accepted Pause (Play) sets the status to "Paused"
// ("Playing").
class FakePlayer {
 public:
  FakePlayer(const std::string& address, std::string bus_name, PlayerScript script)
      : bus_name_(std::move(bus_name)), script_(std::move(script)) {
    auto started = ready_.get_future();
    thread_ = std::thread([this, address] { run(address); });
    start_error_ = started.get();
  }
  ~FakePlayer() { stop(); }

  const std::string& start_error() const { return start_error_; }

  // Leaves the bus: the player's connection closes.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopping_changed_.notify_all();
    if (start_error_.empty()) g_main_context_invoke(context_, quit_loop, loop_);
    thread_.join();
  }

  int pause_calls() const {
    std::lock_guard lock(mutex_);
    return pause_calls_;
  }
  int play_calls() const {
    std::lock_guard lock(mutex_);
    return play_calls_;
  }
  std::string status() const {
    std::lock_guard lock(mutex_);
    return script_.status;
  }

 private:
  static gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer data) {
    auto* self = static_cast<FakePlayer*>(data);
    std::lock_guard lock(self->mutex_);
    bool pause = std::string_view(method) == "Pause";
    ++(pause ? self->pause_calls_ : self->play_calls_);
    if (self->script_.hang_methods) {
      self->unanswered_.push_back(invocation);
      return;
    }
    self->script_.status = pause ? "Paused" : "Playing";
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<FakePlayer*>(data);
    std::unique_lock lock(self->mutex_);
    if (self->script_.freeze) {
      self->stopping_changed_.wait_for(lock, 60s, [self] { return self->stopping_; });
    }
    std::string_view name(property);
    if (name == "PlaybackStatus") return g_variant_new_string(self->script_.status.c_str());
    if (name == "CanPause") return g_variant_new_boolean(self->script_.can_pause);
    return g_variant_new_boolean(self->script_.can_play);
  }

  void run(const std::string& address) {
    pthread_setname_np(pthread_self(), "mpris-player");
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPlayerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
    guint registration = 0;
    if (connection != nullptr) {
      // Exported before the name is claimed, so nobody sees the name without the object.
      registration =
          g_dbus_connection_register_object(connection, "/org/mpris/MediaPlayer2",
                                            node->interfaces[0], &vtable, this, nullptr, &error);
    }
    if (registration != 0) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (reply != nullptr) {
        guint32 outcome = 0;
        g_variant_get(reply, "(u)", &outcome);
        g_variant_unref(reply);
        if (outcome != 1) error = g_error_new(G_IO_ERROR, G_IO_ERROR_EXISTS, "name taken");
      }
    }
    if (error != nullptr) {
      ready_.set_value(std::string("player did not start: ") + error->message);
      g_error_free(error);
    } else {
      ready_.set_value("");
      g_main_loop_run(loop_);
    }

    {
      std::lock_guard lock(mutex_);
      for (GDBusMethodInvocation* invocation : unanswered_) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Stopped", "stopped");
      }
      unanswered_.clear();
    }
    if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_dbus_node_info_unref(node);
    // Runs what closing the connection queued here (its "closed" signal) so nothing stays behind.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  const std::string bus_name_;
  std::promise<std::string> ready_;
  std::string start_error_;
  std::thread thread_;
  // Owned by the player's thread; only posted to from others.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;

  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  PlayerScript script_;
  bool stopping_ = false;
  int pause_calls_ = 0;
  int play_calls_ = 0;
  std::vector<GDBusMethodInvocation*> unanswered_;
};

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

// A private session bus per test, and the players on it.
class Mpris : public ::testing::Test {
 protected:
  static constexpr const char* kPlayer = "org.mpris.MediaPlayer2.testplayer";
  static constexpr const char* kSecondPlayer = "org.mpris.MediaPlayer2.testplayer.instance2";

  void SetUp() override {
    // A GLib critical or warning means the backend misused the library.
    g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    daemon_.emplace(
        Subprocess::start({find_program("dbus-daemon"), "--session", "--print-address", "--nofork"},
                          {.in = Subprocess::Stdin::kDevNull}));
    auto line = daemon_->read_stdout_line(kMprisDeadline);
    ASSERT_TRUE(line.has_value()) << "dbus-daemon printed no address: " << daemon_->stderr_text();
    address_ = *line;
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) {
      address_.pop_back();
    }
    ASSERT_FALSE(address_.empty());
  }

  void TearDown() override {
    players_.clear();
    if (daemon_) {
      daemon_->kill(SIGTERM);
      EXPECT_TRUE(daemon_->wait(kMprisDeadline).has_value());
      daemon_.reset();
    }
  }

  FakePlayer& add_player(const char* bus_name, PlayerScript script = {}) {
    players_.push_back(std::make_unique<FakePlayer>(address_, bus_name, std::move(script)));
    EXPECT_EQ(players_.back()->start_error(), "");
    return *players_.back();
  }

  MprisMediaSessions sessions() { return MprisMediaSessions(address_); }

  // Runs `f` on another thread and returns its result. A call still running at the deadline hangs
  // on something unbounded; the test process then ends at once (after the bus), since the call's
  // stack cannot be taken away from under it.
  template <typename F>
  auto within_deadline(F f, const char* what) -> std::invoke_result_t<F> {
    auto future = std::async(std::launch::async, std::move(f));
    if (future.wait_for(kMprisDeadline) != std::future_status::ready) {
      std::fprintf(stderr, "%s did not return within %lld s\n", what,
                   static_cast<long long>(kMprisDeadline.count()));
      if (daemon_) daemon_->kill(SIGKILL);
      std::_Exit(1);
    }
    return future.get();
  }

  std::optional<Subprocess> daemon_;
  std::string address_;
  std::vector<std::unique_ptr<FakePlayer>> players_;
};

TEST_F(Mpris, NoSessionWhenNothingPlays) {
  for (const char* status : {"", "Paused", "Stopped"}) {
    players_.clear();
    FakePlayer* player =
        std::string(status).empty() ? nullptr : &add_player(kPlayer, {.status = status});
    auto backend = sessions();
    ScopedLogCapture log;

    auto current = backend.current_session();
    ASSERT_TRUE(current.has_value()) << status << ": " << current.error().message;
    EXPECT_EQ(*current, nullptr) << status;
    EXPECT_FALSE(dictation::pause_media_session(backend).has_value()) << status;
    EXPECT_TRUE(log.lines().empty()) << status;
    if (player != nullptr) {
      EXPECT_EQ(player->pause_calls(), 0) << status;
      EXPECT_EQ(player->status(), status);
    }
  }
}

TEST_F(Mpris, PausesThePlayingPlayerAndResumesIt) {
  FakePlayer& paused_one = add_player(kPlayer, {.status = "Paused"});
  FakePlayer& playing_one = add_player(kSecondPlayer);
  auto backend = sessions();
  ScopedLogCapture log;

  auto paused = dictation::pause_media_session(backend);

  ASSERT_TRUE(paused.has_value());
  EXPECT_EQ(paused->source_id, "testplayer.instance2");
  EXPECT_EQ(playing_one.pause_calls(), 1);
  EXPECT_EQ(playing_one.status(), "Paused");
  EXPECT_EQ(paused_one.pause_calls(), 0);

  dictation::resume_media_session(std::move(*paused));

  EXPECT_EQ(playing_one.play_calls(), 1);
  EXPECT_EQ(playing_one.status(), "Playing");
  EXPECT_EQ(paused_one.play_calls(), 0);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "[Media] Paused current Windows media session: testplayer.instance2",
                             "[Media] Resumed Windows media session: testplayer.instance2"}));
}

TEST_F(Mpris, APlayerWithoutTheCapabilityDeclines) {
  FakePlayer& player = add_player(kPlayer, {.can_pause = false, .can_play = false});
  auto backend = sessions();
  ScopedLogCapture log;

  EXPECT_FALSE(dictation::pause_media_session(backend).has_value());
  EXPECT_EQ(player.pause_calls(), 0);
  EXPECT_TRUE(log.lines().empty());

  auto current = backend.current_session();
  ASSERT_TRUE(current.has_value() && *current != nullptr);
  dictation::resume_media_session({"testplayer", *current});
  EXPECT_EQ(player.play_calls(), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].stream, 2);
  EXPECT_EQ(log.texts()[0], "[Media] Session declined resume: testplayer");
}

TEST_F(Mpris, AClosedPlayerFailsTheResumeAndItsSuccessorIsLeftAlone) {
  add_player(kPlayer);
  auto backend = sessions();
  ScopedLogCapture log;
  auto paused = dictation::pause_media_session(backend);
  ASSERT_TRUE(paused.has_value());

  players_.clear();
  FakePlayer& successor = add_player(kPlayer);
  log.clear();
  dictation::resume_media_session(std::move(*paused));

  EXPECT_EQ(successor.play_calls(), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].stream, 2);
  EXPECT_TRUE(log.texts()[0].starts_with("[Media] Failed to resume testplayer: "))
      << log.texts()[0];
}

TEST_F(Mpris, AHungPlayerIsGivenUpOn) {
  FakePlayer& player = add_player(kPlayer, {.hang_methods = true});
  auto backend = sessions();
  ScopedLogCapture log;

  auto paused = within_deadline([&] { return dictation::pause_media_session(backend); }, "pause");

  EXPECT_FALSE(paused.has_value());
  EXPECT_EQ(player.pause_calls(), 1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].stream, 2);
  EXPECT_TRUE(log.texts()[0].starts_with("[Media] Failed to pause current session: "))
      << log.texts()[0];
}

TEST_F(Mpris, AFrozenPlayerDoesNotHideAPlayingOne) {
  FakePlayer& frozen = add_player(kPlayer, {.freeze = true});
  FakePlayer& playing = add_player(kSecondPlayer);
  auto backend = sessions();
  ScopedLogCapture log;

  auto paused = within_deadline([&] { return dictation::pause_media_session(backend); }, "pause");

  ASSERT_TRUE(paused.has_value());
  EXPECT_EQ(paused->source_id, "testplayer.instance2");
  EXPECT_EQ(playing.pause_calls(), 1);
  EXPECT_EQ(frozen.pause_calls(), 0);
}

TEST_F(Mpris, AvailableOnlyWhenTheBusAnswers) {
  EXPECT_TRUE(sessions().available());

  {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    EXPECT_TRUE(MprisMediaSessions().available()) << "the environment's bus";
    if (previous) {
      setenv("DBUS_SESSION_BUS_ADDRESS", previous->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

  auto folder =
      std::filesystem::temp_directory_path() / ("sondrel-mpris-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // A socket that takes connections but never answers stands for a hung bus.
  auto silent_path = folder / "silent";
  int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", silent_path.c_str());
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);

  for (std::string address :
       {"unix:path=" + (folder / "absent").string(), "unix:path=" + silent_path.string()}) {
    MprisMediaSessions backend(address);
    ScopedLogCapture log;
    EXPECT_FALSE(within_deadline([&] { return dictation::media_control_available(backend); },
                                 "availability"))
        << address;
    EXPECT_TRUE(log.lines().empty());

    EXPECT_FALSE(within_deadline([&] { return dictation::pause_media_session(backend); }, "pause")
                     .has_value())
        << address;
    ASSERT_EQ(log.lines().size(), 1u) << address;
    EXPECT_EQ(log.lines()[0].stream, 2);
    EXPECT_TRUE(log.texts()[0].starts_with("[Media] Session manager unavailable: "))
        << log.texts()[0];
  }
  ::close(silent);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sondrel::platform::linux_desktop
