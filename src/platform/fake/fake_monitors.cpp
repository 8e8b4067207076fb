#include "platform/fake/fake_monitors.hpp"

namespace sondrel::platform::fake {

FakeMonitors::FakeMonitors() {
  monitors_.push_back(
      Monitor{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1040}, .primary = true});
}

std::vector<Monitor> FakeMonitors::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Monitor> FakeMonitors::primary_monitor() {
  std::lock_guard lock(mutex_);
  for (const Monitor& monitor : monitors_) {
    if (monitor.primary) return monitor;
  }
  return std::nullopt;
}

std::optional<Monitor> FakeMonitors::monitor_of_window(WindowId window) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
  if (found == windows_.end() || found->second >= monitors_.size()) return std::nullopt;
  return monitors_[found->second];
}

void FakeMonitors::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeMonitors::place_window(WindowId window, size_t index) {
  std::lock_guard lock(mutex_);
  windows_[window] = index;
}

}  // namespace sondrel::platform::fake
