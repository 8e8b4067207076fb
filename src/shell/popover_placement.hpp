#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "platform/geometry.hpp"
#include "shell/shell.hpp"

// Where the tray popover goes: centred on the tray icon's rectangle (above it, or below when
// there is no room above), clamped into the monitor that holds the icon. Physical pixels.
namespace sondrel::shell {

inline constexpr std::string_view kTrayPositionNotSetText = "Tray position not set";
inline constexpr std::string_view kNoMonitorForWindowText = "No monitor found for the window";

// The unclamped position; halves use integer division. Error when no tray rectangle is known.
Result<PhysicalPosition> tray_centre_position(const std::optional<PhysicalRect>& tray,
                                              PhysicalSize window);

// `position` moved into `monitor` so that a window of `window` size does not stick out.
PhysicalPosition clamp_into_monitor(PhysicalPosition position, PhysicalSize window,
                                    const platform::Rect& monitor);

// The constrained move: the tray-centre position clamped into the monitor of `monitors` that
// holds the tray rectangle's top-left corner, or unclamped when none does. Errors as
// tray_centre_position, and kNoMonitorForWindowText when the window has no monitor.
Result<PhysicalPosition> constrained_tray_position(const std::optional<PhysicalRect>& tray,
                                                   PhysicalSize window, bool window_has_monitor,
                                                   const std::vector<platform::Rect>& monitors);

// Where the popover goes when the tray gives no rectangle (an indicator menu): the top-right
// corner of the work area.
PhysicalPosition top_right_of_work_area(const platform::Rect& work_area, PhysicalSize window);

}  // namespace sondrel::shell
