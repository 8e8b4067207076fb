#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/foreground_window.hpp"
#include "platform/linux/xrandr_monitors.hpp"

typedef struct _XDisplay Display;

namespace sondrel::platform::linux_desktop {

// What is in front of the user on an X11 desktop: the window manager's _NET_ACTIVE_WINDOW, its
// process (_NET_WM_PID, /proc/PID/exe), its class (WM_CLASS, which finds the desktop entry whose
// name is the readable description) and title, its monitor through XRandR, and the focused
// element through AT-SPI. On a connection of its own; any thread.
class X11ForegroundWindow final : public ForegroundWindow {
 public:
  // `monitors` outlives this. Errors: no display.
  static Result<std::unique_ptr<X11ForegroundWindow>> open(XrandrMonitors& monitors,
                                                           EnvLookup lookup,
                                                           const std::string& display_name = {});
  ~X11ForegroundWindow() override;

  ForegroundApp foreground_window_app() override;
  std::optional<MonitorBounds> foreground_monitor_bounds() override;
  Result<bool> focused_element_is_editable() override;

 private:
  X11ForegroundWindow(Display* display, XrandrMonitors& monitors, EnvLookup lookup);

  struct Active {
    unsigned long window = 0;
    std::optional<uint32_t> pid;
    std::string title;
    std::string res_class;
    std::string res_name;
    bool desktop = false;  // _NET_WM_WINDOW_TYPE_DESKTOP: the wallpaper, not an application
  };
  std::optional<Active> active_window();

  std::mutex mutex_;  // guards the connection
  Display* const display_;
  XrandrMonitors& monitors_;
  const EnvLookup lookup_;
};

}  // namespace sondrel::platform::linux_desktop
