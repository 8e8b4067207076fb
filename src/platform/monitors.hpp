#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/geometry.hpp"

namespace sondrel::platform {

// A top-level window of the desktop, as the window system identifies it (HWND, X11 window id).
using WindowId = uint64_t;

struct Monitor {
  Rect bounds{};     // the whole monitor, physical pixels
  Rect work_area{};  // without task bars and docks
  double scale_factor = 1.0;
  bool primary = false;

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The desktop's monitors. Non-blocking queries, callable from any thread.
class Monitors {
 public:
  virtual ~Monitors() = default;

  virtual std::vector<Monitor> monitors() = 0;
  // None when the system names no primary monitor.
  virtual std::optional<Monitor> primary_monitor() = 0;
  // The monitor that shows most of the window, or the nearest one; none when the window is gone.
  virtual std::optional<Monitor> monitor_of_window(WindowId window) = 0;
};

}  // namespace sondrel::platform
