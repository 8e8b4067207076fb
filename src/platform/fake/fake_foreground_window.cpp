#include "platform/fake/fake_foreground_window.hpp"

namespace sondrel::platform::fake {

ForegroundApp FakeForegroundWindow::foreground_window_app() {
  std::lock_guard lock(mutex_);
  return app_;
}

std::optional<MonitorBounds> FakeForegroundWindow::foreground_monitor_bounds() {
  std::lock_guard lock(mutex_);
  return bounds_;
}

Result<bool> FakeForegroundWindow::focused_element_is_editable() {
  std::lock_guard lock(mutex_);
  return editable_;
}

void FakeForegroundWindow::set_app(ForegroundApp app) {
  std::lock_guard lock(mutex_);
  app_ = std::move(app);
}

void FakeForegroundWindow::set_monitor_bounds(std::optional<MonitorBounds> bounds) {
  std::lock_guard lock(mutex_);
  bounds_ = bounds;
}

void FakeForegroundWindow::set_focused_editable(Result<bool> editable) {
  std::lock_guard lock(mutex_);
  editable_ = std::move(editable);
}

}  // namespace sondrel::platform::fake
