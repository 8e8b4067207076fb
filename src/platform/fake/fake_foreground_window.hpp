#pragma once

#include <mutex>
#include <optional>

#include "platform/foreground_window.hpp"

namespace sondrel::platform::fake {

// The foreground as the test sets it; at first nothing is in front.
class FakeForegroundWindow : public ForegroundWindow {
 public:
  ForegroundApp foreground_window_app() override;
  std::optional<MonitorBounds> foreground_monitor_bounds() override;
  Result<bool> focused_element_is_editable() override;

  void set_app(ForegroundApp app);
  void set_monitor_bounds(std::optional<MonitorBounds> bounds);
  void set_focused_editable(Result<bool> editable);

 private:
  // Guards the members that follow.
  std::mutex mutex_;
  ForegroundApp app_{std::string(kUnknownApp), std::string(kUnknownApp), ""};
  std::optional<MonitorBounds> bounds_;
  Result<bool> editable_ = false;
};

}  // namespace sondrel::platform::fake
