#include "platform/monitor_choice.hpp"

#include <algorithm>
#include <cstdint>

namespace sondrel::platform {
namespace {

int64_t overlap(const Rect& a, const Rect& b) {
  const int64_t w = int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
  const int64_t h = int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

int64_t gap_squared(const Rect& a, const Rect& b) {
  const int64_t dx = std::max<int64_t>({0, int64_t{b.left} - a.right, int64_t{a.left} - b.right});
  const int64_t dy = std::max<int64_t>({0, int64_t{b.top} - a.bottom, int64_t{a.top} - b.bottom});
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<size_t> monitor_for_window(const std::vector<Rect>& monitors, const Rect& window) {
  if (monitors.empty()) return std::nullopt;
  size_t best = 0;
  int64_t best_overlap = -1;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const int64_t area = overlap(monitors[i], window);
    if (area > best_overlap) {
      best = i;
      best_overlap = area;
    }
  }
  if (best_overlap > 0) return best;
  for (size_t i = 1; i < monitors.size(); ++i) {
    if (gap_squared(monitors[i], window) < gap_squared(monitors[best], window)) best = i;
  }
  return best;
}

bool window_covers(const Rect& window, const Rect& monitor) {
  return window.left <= monitor.left && window.top <= monitor.top &&
         window.right >= monitor.right && window.bottom >= monitor.bottom;
}

Rect work_area_on(const Rect& monitor, const std::optional<Rect>& desktop_work_area) {
  if (!desktop_work_area) return monitor;
  const Rect cut{std::max(monitor.left, desktop_work_area->left),
                 std::max(monitor.top, desktop_work_area->top),
                 std::min(monitor.right, desktop_work_area->right),
                 std::min(monitor.bottom, desktop_work_area->bottom)};
  if (cut.right <= cut.left || cut.bottom <= cut.top) return monitor;
  return cut;
}

}  // namespace sondrel::platform
