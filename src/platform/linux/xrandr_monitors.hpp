#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/monitors.hpp"

typedef struct _XDisplay Display;

namespace sondrel::platform::linux_desktop {

// The monitors of the X screen through XRandR, each with its share of the desktop's work area
// (_NET_WORKAREA of the current desktop). On a connection of its own; any thread.
class XrandrMonitors final : public Monitors {
 public:
  // Errors: no display, or no RandR 1.5.
  static Result<std::unique_ptr<XrandrMonitors>> open(const std::string& display_name = {});
  ~XrandrMonitors() override;

  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<Monitor> monitor_of_window(WindowId window) override;

  // The window's frame in root coordinates (window manager borders included); none when gone.
  std::optional<Rect> window_frame(WindowId window);

 private:
  explicit XrandrMonitors(Display* display);
  std::vector<Monitor> monitors_locked();

  std::mutex mutex_;  // guards the connection
  Display* const display_;
};

}  // namespace sondrel::platform::linux_desktop
