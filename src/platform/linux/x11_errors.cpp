#include "platform/linux/x11_errors.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace sondrel::platform::linux_desktop {
namespace {

std::mutex registry_mutex;
std::vector<Display*> ignored_displays;  // guarded by registry_mutex
XErrorHandler previous_handler = nullptr;
bool installed = false;

int handle_x_error(Display* display, XErrorEvent* error) {
  XErrorHandler forward = nullptr;
  {
    std::lock_guard lock(registry_mutex);
    const bool ours = std::find(ignored_displays.begin(), ignored_displays.end(), display) !=
                      ignored_displays.end();
    if (ours) return 0;
    forward = previous_handler;
  }
  return forward != nullptr ? forward(display, error) : 0;
}

}  // namespace

void ignore_x_errors_on(Display* display) {
  std::lock_guard lock(registry_mutex);
  if (!installed) {
    previous_handler = XSetErrorHandler(handle_x_error);
    installed = true;
  }
  ignored_displays.push_back(display);
}

void stop_ignoring_x_errors_on(Display* display) {
  std::lock_guard lock(registry_mutex);
  std::erase(ignored_displays, display);
}

}  // namespace sondrel::platform::linux_desktop
