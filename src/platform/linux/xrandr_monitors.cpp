#include "platform/linux/xrandr_monitors.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/x11_errors.hpp"
#include "platform/monitor_choice.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

std::vector<long> cardinals(Display* display, ::Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const long* items = reinterpret_cast<const long*>(data);
      values.assign(items, items + count);
    }
    XFree(data);
  }
  return values;
}

}  // namespace

Result<std::unique_ptr<XrandrMonitors>> XrandrMonitors::open(const std::string& display_name) {
  XInitThreads();
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return make_error("Cannot open X display " + display_name);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base) ||
      !XRRQueryVersion(display, &major, &minor) || major * 100 + minor < 105) {
    XCloseDisplay(display);
    return make_error("The X server has no RandR 1.5");
  }
  ignore_x_errors_on(display);
  return std::unique_ptr<XrandrMonitors>(new XrandrMonitors(display));
}

XrandrMonitors::XrandrMonitors(Display* display) : display_(display) {}

XrandrMonitors::~XrandrMonitors() {
  stop_ignoring_x_errors_on(display_);
  XCloseDisplay(display_);
}

std::vector<Monitor> XrandrMonitors::monitors_locked() {
  const ::Window root = DefaultRootWindow(display_);
  std::optional<Rect> work_area;
  const std::vector<long> areas = cardinals(display_, root, "_NET_WORKAREA");
  const std::vector<long> desktop = cardinals(display_, root, "_NET_CURRENT_DESKTOP");
  const size_t index = desktop.empty() ? 0 : static_cast<size_t>(desktop[0]);
  if (areas.size() >= (index + 1) * 4) {
    const long* a = &areas[index * 4];
    work_area = Rect{static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]),
                     static_cast<int32_t>(a[0] + a[2]), static_cast<int32_t>(a[1] + a[3])};
  }
  std::vector<Monitor> found;
  int count = 0;
  XRRMonitorInfo* infos = XRRGetMonitors(display_, root, True, &count);
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& info = infos[i];
    const Rect bounds{info.x, info.y, info.x + info.width, info.y + info.height};
    found.push_back({.bounds = bounds,
                     .work_area = work_area_on(bounds, work_area),
                     .scale_factor = 1.0,
                     .primary = info.primary != 0});
  }
  if (infos != nullptr) XRRFreeMonitors(infos);
  return found;
}

std::vector<Monitor> XrandrMonitors::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_locked();
}

std::optional<Monitor> XrandrMonitors::primary_monitor() {
  std::lock_guard lock(mutex_);
  for (const Monitor& monitor : monitors_locked()) {
    if (monitor.primary) return monitor;
  }
  return std::nullopt;
}

std::optional<Rect> XrandrMonitors::window_frame(WindowId window) {
  std::lock_guard lock(mutex_);
  const ::Window id = static_cast<::Window>(window);
  XWindowAttributes attributes{};
  if (id == 0 || !XGetWindowAttributes(display_, id, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = None;
  if (!XTranslateCoordinates(display_, id, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  // left, right, top, bottom borders that the window manager draws around the client.
  const std::vector<long> extents = cardinals(display_, id, "_NET_FRAME_EXTENTS");
  const long left = extents.size() == 4 ? extents[0] : 0,
             right = extents.size() == 4 ? extents[1] : 0;
  const long top = extents.size() == 4 ? extents[2] : 0,
             bottom = extents.size() == 4 ? extents[3] : 0;
  return Rect{static_cast<int32_t>(x - left), static_cast<int32_t>(y - top),
              static_cast<int32_t>(x + attributes.width + right),
              static_cast<int32_t>(y + attributes.height + bottom)};
}

std::optional<Monitor> XrandrMonitors::monitor_of_window(WindowId window) {
  std::optional<Rect> frame = window_frame(window);
  if (!frame) return std::nullopt;
  const std::vector<Monitor> all = monitors();
  std::vector<Rect> bounds;
  for (const Monitor& monitor : all) bounds.push_back(monitor.bounds);
  std::optional<size_t> index = monitor_for_window(bounds, *frame);
  if (!index) return std::nullopt;
  return all[*index];
}

}  // namespace sondrel::platform::linux_desktop
