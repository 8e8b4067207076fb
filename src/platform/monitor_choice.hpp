#pragma once

#include <optional>
#include <vector>

#include "platform/geometry.hpp"

namespace sondrel::platform {

// The index of the monitor that shows most of `window`, or, when it shows on none, the nearest
// one; none for an empty list.
std::optional<size_t> monitor_for_window(const std::vector<Rect>& monitors, const Rect& window);

// Whether `window` covers `monitor` on all four sides.
bool window_covers(const Rect& window, const Rect& monitor);

// The part of the desktop's work area on `monitor`; the whole monitor when the work area is
// unknown or misses it.
Rect work_area_on(const Rect& monitor, const std::optional<Rect>& desktop_work_area);

}  // namespace sondrel::platform
