#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/monitors.hpp"

namespace sondrel::platform::fake {

// Monitors as the test lays them out; at first one primary 1920 × 1080 monitor at the origin with
// a 40-pixel task bar at the bottom.
class FakeMonitors : public Monitors {
 public:
  FakeMonitors();

  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<Monitor> monitor_of_window(WindowId window) override;

  void set_monitors(std::vector<Monitor> monitors);
  // Shows `window` on the monitor at `index` of the list; a window never placed is on none.
  void place_window(WindowId window, size_t index);

 private:
  // Guards the members that follow.
  std::mutex mutex_;
  std::vector<Monitor> monitors_;
  std::map<WindowId, size_t> windows_;
};

}  // namespace sondrel::platform::fake
