#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace sondrel::shell::gtk {

// Reports the system's wake-ups from sleep: logind's PrepareForSleep(false) on the system bus.
// Connects in the background on the UI thread's main context; without a system bus (or logind)
// it reports nothing and raises no error. Made, used and destroyed on the UI thread.
class SleepWatcher {
 public:
  // `bus_address` empty means the system bus; `on_resume` runs on the UI thread.
  SleepWatcher(const std::string& bus_address, std::function<void()> on_resume);
  ~SleepWatcher();
  SleepWatcher(const SleepWatcher&) = delete;
  SleepWatcher& operator=(const SleepWatcher&) = delete;

  // Whether the subscription is in place (for tests).
  bool subscribed() const { return subscription_ != 0; }

 private:
  static void system_bus_connected(GObject* source, GAsyncResult* result, void* data);
  static void bus_connected(GObject* source, GAsyncResult* result, void* data);
  static void subscribe(void* data, GDBusConnection* connection, GError* error);
  static void signalled(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, void* data);

  std::function<void()> on_resume_;
  // Cleared when the watcher goes; a connection that completes afterwards finds it empty.
  std::shared_ptr<SleepWatcher*> alive_;
  GCancellable* cancellable_;
  GDBusConnection* connection_ = nullptr;
  unsigned subscription_ = 0;
};

}  // namespace sondrel::shell::gtk
