#include "shell/overlay_placement.hpp"

#include <algorithm>

namespace sondrel::shell {

PhysicalPosition notch_overlay_position(const platform::Rect& monitor,
                                        std::optional<uint32_t> width) {
  const int32_t w = static_cast<int32_t>(width.value_or(kOverlayFallbackWidth));
  return {monitor.left + (monitor.right - monitor.left - w) / 2, monitor.top};
}

PhysicalPosition bottom_overlay_position(const platform::Rect& work_area,
                                         std::optional<PhysicalSize> size) {
  const PhysicalSize s = size.value_or(PhysicalSize{kOverlayMinWidth, kOverlayMinHeight});
  const int32_t w = static_cast<int32_t>(std::max(s.width, kOverlayMinWidth));
  const int32_t h = static_cast<int32_t>(std::max(s.height, kOverlayMinHeight));
  const int32_t x = work_area.left + (work_area.right - work_area.left - w) / 2;
  const int32_t y = std::max(work_area.bottom - h - kOverlayBottomGap, work_area.top);
  return {x, y};
}

bool overlay_ignores_cursor(const std::optional<HitRegion>& region,
                            const std::optional<CursorPosition>& cursor,
                            const std::optional<PhysicalPosition>& inner_position,
                            const std::optional<double>& scale_factor) {
  if (!region || !cursor || !inner_position || !scale_factor) return true;
  if (!(region->width > 0) || !(region->height > 0)) return true;
  const double px = (cursor->x - inner_position->x) / *scale_factor;
  const double py = (cursor->y - inner_position->y) / *scale_factor;
  const bool inside = region->x <= px && px <= region->x + region->width && region->y <= py &&
                      py <= region->y + region->height;
  return !inside;
}

}  // namespace sondrel::shell
