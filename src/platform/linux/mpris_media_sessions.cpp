#include "platform/linux/mpris_media_sessions.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace sondrel::platform::linux_desktop {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kPlayerNamePrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// GIO's own wording for an expired call, used for the connection's time-out as well.
constexpr const char* kTimedOut = "Timeout was reached";

using Connection = std::shared_ptr<GDBusConnection>;

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "D-Bus call failed";
  g_clear_error(&error);
  return message;
}

// A main context of the calling thread's own, its thread default while alive: the replies of
// asynchronous calls arrive here, never on the context the UI thread runs.
class PrivateMainContext {
 public:
  PrivateMainContext() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
  }
  ~PrivateMainContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateMainContext(const PrivateMainContext&) = delete;
  PrivateMainContext& operator=(const PrivateMainContext&) = delete;

  GMainContext* get() const { return context_; }

  template <typename Done>
  void run_until(Done done) {
    while (!done()) g_main_context_iteration(context_, TRUE);
  }

 private:
  GMainContext* context_;
};

Result<Variant> call(GDBusConnection* connection, const char* destination, const char* path,
                     const char* interface, const char* method, GVariant* parameters,
                     const char* reply_type, milliseconds timeout) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, destination, path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()), nullptr, &error);
  if (reply == nullptr) return make_error(take_message(error));
  return Variant(reply);
}

Result<Variant> get_player_property(GDBusConnection* connection, const std::string& player,
                                    const char* property, const char* type, milliseconds timeout) {
  auto reply = call(connection, player.c_str(), kPlayerPath, kPropertiesInterface, "Get",
                    g_variant_new("(ss)", kPlayerInterface, property), "(v)", timeout);
  if (!reply) return make_error(std::move(reply.error()));
  Variant value(g_variant_get_child_value(reply->get(), 0));
  Variant inner(g_variant_get_variant(value.get()));
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE(type))) {
    return make_error(std::string(property) + " has the type " +
                      g_variant_get_type_string(inner.get()) + ", not " + type);
  }
  return inner;
}

Result<bool> get_player_flag(GDBusConnection* connection, const std::string& player,
                             const char* property, milliseconds timeout) {
  auto value = get_player_property(connection, player, property, "b", timeout);
  if (!value) return make_error(std::move(value.error()));
  return g_variant_get_boolean(value->get()) != FALSE;
}

struct InitState {
  bool done = false;
  GError* error = nullptr;
};

void on_connection_initialised(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<InitState*>(data);
  g_async_initable_init_finish(G_ASYNC_INITABLE(source), result, &state->error);
  state->done = true;
}

gboolean cancel_on_timeout(gpointer cancellable) {
  g_cancellable_cancel(G_CANCELLABLE(cancellable));
  return G_SOURCE_REMOVE;
}

// Connects to the bus and says Hello, each step bounded by `timeout`. GDBus's own bus set-up
// waits up to 25 s for the Hello reply, so the connection is made as a plain one and the Hello
// is sent here.
Result<Connection> connect_to_bus(const std::string& configured_address, milliseconds timeout) {
  std::string address = configured_address;
  if (address.empty()) {
    GError* error = nullptr;
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (found == nullptr) return make_error(take_message(error));
    address = found;
    g_free(found);
  }

  // Built before the private context is pushed: a connection keeps the thread default of its
  // construction to announce its closing on, and the private context does not outlive this call.
  Connection connection(
      G_DBUS_CONNECTION(g_object_new(G_TYPE_DBUS_CONNECTION, "address", address.c_str(), "flags",
                                     G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr)),
      g_object_unref);
  InitState state;
  bool timed_out = false;
  {
    PrivateMainContext context;
    GCancellable* cancellable = g_cancellable_new();
    g_async_initable_init_async(G_ASYNC_INITABLE(connection.get()), G_PRIORITY_DEFAULT, cancellable,
                                on_connection_initialised, &state);
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(timer, cancel_on_timeout, cancellable, nullptr);
    g_source_attach(timer, context.get());
    // The set-up honours the cancellation, so this ends soon after the time-out.
    context.run_until([&] { return state.done; });
    g_source_destroy(timer);
    g_source_unref(timer);
    timed_out = g_cancellable_is_cancelled(cancellable);
    g_object_unref(cancellable);
  }
  if (state.error != nullptr) {
    std::string message = take_message(state.error);
    return make_error(timed_out ? kTimedOut : message);
  }

  auto hello =
      call(connection.get(), kBusName, kBusPath, kBusName, "Hello", nullptr, "(s)", timeout);
  if (!hello) return make_error(std::move(hello.error()));
  return connection;
}

struct StatusQuery {
  std::string player;
  bool done = false;
  std::optional<std::string> status;  // none when the player did not answer properly
};

void on_status_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* query = static_cast<StatusQuery*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply != nullptr) {
    Variant owned(reply);
    Variant value(g_variant_get_child_value(reply, 0));
    Variant inner(g_variant_get_variant(value.get()));
    if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_STRING)) {
      query->status = g_variant_get_string(inner.get(), nullptr);
    }
  }
  query->done = true;
}

// The PlaybackStatus of each player, all asked at once so that hung players cost one time-out
// in total rather than one each.
std::vector<StatusQuery> read_playback_statuses(GDBusConnection* connection,
                                                const std::vector<std::string>& players,
                                                milliseconds timeout) {
  std::vector<StatusQuery> queries(players.size());
  PrivateMainContext context;
  for (size_t i = 0; i < players.size(); ++i) {
    queries[i].player = players[i];
    g_dbus_connection_call(connection, players[i].c_str(), kPlayerPath, kPropertiesInterface, "Get",
                           g_variant_new("(ss)", kPlayerInterface, "PlaybackStatus"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           static_cast<int>(timeout.count()), nullptr, on_status_read, &queries[i]);
  }
  context.run_until([&] {
    return std::all_of(queries.begin(), queries.end(), [](const auto& q) { return q.done; });
  });
  return queries;
}

class MprisMediaSession : public MediaSession {
 public:
  MprisMediaSession(Connection connection, std::string unique_name, std::string source_id,
                    milliseconds timeout)
      : connection_(std::move(connection)),
        unique_name_(std::move(unique_name)),
        source_id_(std::move(source_id)),
        timeout_(timeout) {}

  Result<bool> is_playing() override {
    auto status =
        get_player_property(connection_.get(), unique_name_, "PlaybackStatus", "s", timeout_);
    if (!status) return make_error(std::move(status.error()));
    return std::string_view(g_variant_get_string(status->get(), nullptr)) == "Playing";
  }

  Result<std::string> source_app_id() override { return source_id_; }

  Result<bool> pause() override { return command("CanPause", "Pause"); }
  Result<bool> play() override { return command("CanPlay", "Play"); }

 private:
  Result<bool> command(const char* capability, const char* method) {
    auto able = get_player_flag(connection_.get(), unique_name_, capability, timeout_);
    if (!able) return make_error(std::move(able.error()));
    if (!*able) return false;
    auto reply = call(connection_.get(), unique_name_.c_str(), kPlayerPath, kPlayerInterface,
                      method, nullptr, "()", timeout_);
    if (!reply) return make_error(std::move(reply.error()));
    return true;
  }

  // Immutable after construction; GDBus connections may be used from any thread.
  const Connection connection_;
  const std::string unique_name_;
  const std::string source_id_;
  const milliseconds timeout_;
};

}  // namespace

MprisMediaSessions::MprisMediaSessions(std::string bus_address, milliseconds call_timeout)
    : bus_address_(std::move(bus_address)), call_timeout_(call_timeout) {}

Result<std::shared_ptr<MediaSession>> MprisMediaSessions::current_session() {
  auto connection = connect_to_bus(bus_address_, call_timeout_);
  if (!connection) return make_error(std::move(connection.error()));
  GDBusConnection* bus = connection->get();

  auto names = call(bus, kBusName, kBusPath, kBusName, "ListNames", nullptr, "(as)", call_timeout_);
  if (!names) return make_error(std::move(names.error()));
  std::vector<std::string> players;
  {
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names->get(), "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &name)) {
      std::string_view view(name);
      if (view.size() > kPlayerNamePrefix.size() && view.starts_with(kPlayerNamePrefix)) {
        players.emplace_back(view);
      }
    }
    g_variant_iter_free(iter);
  }
  std::sort(players.begin(), players.end());

  for (const auto& query : read_playback_statuses(bus, players, call_timeout_)) {
    if (query.status != "Playing") continue;
    auto owner = call(bus, kBusName, kBusPath, kBusName, "GetNameOwner",
                      g_variant_new("(s)", query.player.c_str()), "(s)", call_timeout_);
    if (!owner) continue;  // it left the bus since it answered
    const gchar* unique_name = nullptr;
    g_variant_get(owner->get(), "(&s)", &unique_name);
    return std::make_shared<MprisMediaSession>(std::move(*connection), unique_name,
                                               query.player.substr(kPlayerNamePrefix.size()),
                                               call_timeout_);
  }
  return std::shared_ptr<MediaSession>();
}

bool MprisMediaSessions::available() {
  return connect_to_bus(bus_address_, call_timeout_).has_value();
}

}  // namespace sondrel::platform::linux_desktop
