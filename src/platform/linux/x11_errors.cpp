#include "platform/linux/x11_errors.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace sondrel::platform::linux_desktop {
namespace {

std::mutex registry_mutex;
std::vector<Display*> ignored_displays;          // guarded by registry_mutex
std::map<Display*, unsigned char> first_errors;  // guarded by registry_mutex
XErrorHandler previous_handler = nullptr;
bool installed = false;

int handle_x_error(Display* display, XErrorEvent* error) {
  XErrorHandler forward = nullptr;
  {
    std::lock_guard lock(registry_mutex);
    const bool ours = std::find(ignored_displays.begin(), ignored_displays.end(), display) !=
                      ignored_displays.end();
    if (ours) {
      first_errors.try_emplace(display, error->error_code);
      return 0;
    }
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
  first_errors.erase(display);
}

unsigned char take_first_x_error(Display* display) {
  std::lock_guard lock(registry_mutex);
  auto found = first_errors.find(display);
  if (found == first_errors.end()) return 0;
  const unsigned char code = found->second;
  first_errors.erase(found);
  return code;
}

}  // namespace sondrel::platform::linux_desktop
