#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/geometry.hpp"

namespace sondrel::platform {

inline constexpr std::string_view kUnknownApp = "Unknown App";

// The application whose window is in the foreground.
struct ForegroundApp {
  // The file stem of the process's executable ("notepad" for ".../notepad.exe"); kUnknownApp
  // when there is no foreground window or its process cannot be inspected.
  std::string process_name{};
  // The application's readable name (a file description, a desktop entry's name); a copy of
  // `process_name` when it has none.
  std::string description{};
  // The window title as UTF-8, empty when there is none.
  std::string title{};
  // The application is a terminal emulator, where Ctrl+C interrupts the running program instead
  // of copying.
  bool terminal = false;

  friend bool operator==(const ForegroundApp&, const ForegroundApp&) = default;
};

// The monitor that shows the foreground window.
struct MonitorBounds {
  Rect bounds{};     // the monitor's whole rectangle (not the work area)
  Rect work_area{};  // the same monitor without task bars and docks
  // The foreground window covers the whole monitor and is not the desktop itself (a full-screen
  // game or video, not the wallpaper window).
  bool covered = false;

  friend bool operator==(const MonitorBounds&, const MonitorBounds&) = default;
};

// What is in front of the user. Blocking but short; callable from any thread; nothing is cached.
class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;

  // Never fails: every failed query degrades to kUnknownApp and an empty title.
  virtual ForegroundApp foreground_window_app() = 0;

  // None when there is no foreground window or its monitor cannot be queried.
  virtual std::optional<MonitorBounds> foreground_monitor_bounds() = 0;

  // Whether the focused element accepts typed text (it has the keyboard focus, is enabled, and
  // is an editable value, a text edit or an edit control). Error: the accessibility service
  // could not answer (its text).
  virtual Result<bool> focused_element_is_editable() = 0;
};

}  // namespace sondrel::platform
