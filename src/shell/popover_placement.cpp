#include "shell/popover_placement.hpp"

#include <algorithm>

namespace sondrel::shell {

Result<PhysicalPosition> tray_centre_position(const std::optional<PhysicalRect>& tray,
                                              PhysicalSize window) {
  if (!tray) return make_error(std::string(kTrayPositionNotSetText));
  const int64_t width = window.width, height = window.height;
  const int64_t x = int64_t{tray->position.x} + int64_t{tray->size.width} / 2 - width / 2;
  int64_t y = int64_t{tray->position.y} - height;
  if (y < 0) y = int64_t{tray->position.y} + int64_t{tray->size.height};
  auto to_i32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return PhysicalPosition{to_i32(x), to_i32(y)};
}

PhysicalPosition clamp_into_monitor(PhysicalPosition position, PhysicalSize window,
                                    const platform::Rect& monitor) {
  auto clamp_axis = [](int64_t v, int64_t low, int64_t high, int64_t extent) {
    if (v < low) return low;
    if (v + extent > high) return high - extent;
    return v;
  };
  return {static_cast<int32_t>(clamp_axis(position.x, monitor.left, monitor.right, window.width)),
          static_cast<int32_t>(clamp_axis(position.y, monitor.top, monitor.bottom, window.height))};
}

Result<PhysicalPosition> constrained_tray_position(const std::optional<PhysicalRect>& tray,
                                                   PhysicalSize window, bool window_has_monitor,
                                                   const std::vector<platform::Rect>& monitors) {
  Result<PhysicalPosition> position = tray_centre_position(tray, window);
  if (!position) return position;
  if (!window_has_monitor) return make_error(std::string(kNoMonitorForWindowText));
  for (const platform::Rect& monitor : monitors) {
    const int32_t x = tray->position.x, y = tray->position.y;
    if (x >= monitor.left && x < monitor.right && y >= monitor.top && y < monitor.bottom) {
      return clamp_into_monitor(*position, window, monitor);
    }
  }
  return position;
}

PhysicalPosition top_right_of_work_area(const platform::Rect& work_area, PhysicalSize window) {
  return clamp_into_monitor(
      {static_cast<int32_t>(int64_t{work_area.right} - window.width), work_area.top}, window,
      work_area);
}

}  // namespace sondrel::shell
