#pragma once

#include <optional>

#include "platform/geometry.hpp"
#include "shell/shell.hpp"

// Where the recording overlay sits and when it takes the mouse. Physical pixels unless named.
namespace sondrel::shell {

// The width assumed when the overlay's own cannot be read.
inline constexpr uint32_t kOverlayFallbackWidth = 900;
// Bottom mode keeps at least this size and this gap above the work area's bottom.
inline constexpr uint32_t kOverlayMinWidth = 300;
inline constexpr uint32_t kOverlayMinHeight = 120;
inline constexpr int32_t kOverlayBottomGap = 15;

// Notch mode: centred on the monitor's top edge (truncating division); `width` none means unknown.
PhysicalPosition notch_overlay_position(const platform::Rect& monitor,
                                        std::optional<uint32_t> width);

// Bottom mode: centred in the work area, 15 px above its bottom and never above its top, with
// the size raised to 300 x 120 at least (none: 300 x 120).
PhysicalPosition bottom_overlay_position(const platform::Rect& work_area,
                                         std::optional<PhysicalSize> size);

// The interactive part of the overlay page, in CSS pixels of the window's client area.
struct HitRegion {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct CursorPosition {
  double x = 0;
  double y = 0;
};

// Whether the overlay should ignore the mouse: true unless every read succeeded, a region with
// positive width and height is stored, and the cursor, in CSS pixels of the client area, lies in
// it (edges included).
bool overlay_ignores_cursor(const std::optional<HitRegion>& region,
                            const std::optional<CursorPosition>& cursor,
                            const std::optional<PhysicalPosition>& inner_position,
                            const std::optional<double>& scale_factor);

}  // namespace sondrel::shell
