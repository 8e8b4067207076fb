#include "shell/gtk/sleep_watcher.hpp"

#include <gio/gio.h>

namespace sondrel::shell::gtk {

SleepWatcher::SleepWatcher(const std::string& bus_address, std::function<void()> on_resume)
    : on_resume_(std::move(on_resume)),
      alive_(std::make_shared<SleepWatcher*>(this)),
      cancellable_(g_cancellable_new()) {
  auto* link = new std::shared_ptr<SleepWatcher*>(alive_);
  if (bus_address.empty()) {
    g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, &SleepWatcher::system_bus_connected, link);
  } else {
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(bus_address.c_str(), flags, nullptr, cancellable_,
                                      &SleepWatcher::bus_connected, link);
  }
}

SleepWatcher::~SleepWatcher() {
  *alive_ = nullptr;
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (connection_ != nullptr) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    g_object_unref(connection_);
  }
}

void SleepWatcher::system_bus_connected(GObject*, GAsyncResult* result, void* data) {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_finish(result, &error);
  subscribe(data, connection, error);
}

void SleepWatcher::bus_connected(GObject*, GAsyncResult* result, void* data) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  subscribe(data, connection, error);
}

void SleepWatcher::subscribe(void* data, GDBusConnection* connection, GError* error) {
  std::unique_ptr<std::shared_ptr<SleepWatcher*>> link(
      static_cast<std::shared_ptr<SleepWatcher*>*>(data));
  if (error != nullptr) g_error_free(error);  // no system bus: nothing to watch
  SleepWatcher* self = **link;
  if (connection == nullptr) return;
  if (self == nullptr) {
    g_object_unref(connection);
    return;
  }
  self->connection_ = connection;
  self->subscription_ = g_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
      "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &SleepWatcher::signalled, self,
      nullptr);
}

void SleepWatcher::signalled(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* parameters, void* data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = TRUE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  auto* self = static_cast<SleepWatcher*>(data);
  if (!going_to_sleep && self->on_resume_) self->on_resume_();
}

}  // namespace sondrel::shell::gtk
