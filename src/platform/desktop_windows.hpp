#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/geometry.hpp"
#include "platform/image.hpp"
#include "platform/monitors.hpp"

namespace sondrel::platform {

// A top-level window of any application.
struct TopLevelWindow {
  WindowId id = 0;
  std::string title{};  // UTF-8, empty when there is none
  uint32_t process_id = 0;
  // The owning process's executable, a full path; none when the process cannot be inspected.
  std::optional<std::string> executable_path{};
  std::optional<Rect> bounds{};  // none when it cannot be read
  bool visible = false;
  bool minimized = false;

  friend bool operator==(const TopLevelWindow&, const TopLevelWindow&) = default;
};

// The windows of the desktop, for watching a meeting application. Blocking but short; callable
// from any thread.
class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;

  // Every top-level window in the system's enumeration order. Error: the enumeration failed.
  virtual Result<std::vector<TopLevelWindow>> list_windows() = 0;

  // The window as it is now; none when it is gone.
  virtual std::optional<TopLevelWindow> describe_window(WindowId window) = 0;

  // The window's full content, also where other windows cover it (GPU-drawn windows included),
  // shrunk by point sampling as shrink_by_sampling does so that it is at most `max_width` pixels
  // wide. None when the window is gone, minimised or cannot be captured.
  virtual std::optional<BgraImage> capture_window(WindowId window, uint32_t max_width) = 0;
};

}  // namespace sondrel::platform
