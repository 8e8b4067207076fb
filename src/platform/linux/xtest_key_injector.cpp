#include "platform/linux/xtest_key_injector.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>

#include "platform/linux/x11_errors.hpp"
#include "platform/linux/x11_virtual_keys.hpp"

namespace sondrel::platform::linux_desktop {

Result<std::unique_ptr<XTestKeyInjector>> XTestKeyInjector::open(
    std::shared_ptr<InjectedKeyLog> log, const std::string& display_name) {
  XInitThreads();
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) {
    return make_error("Cannot open X display " +
                      std::string(display_name.empty() ? XDisplayName(nullptr) : display_name));
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return make_error("The X server has no XTest extension");
  }
  ignore_x_errors_on(display);
  return std::unique_ptr<XTestKeyInjector>(new XTestKeyInjector(display, std::move(log)));
}

XTestKeyInjector::XTestKeyInjector(Display* display, std::shared_ptr<InjectedKeyLog> log)
    : display_(display), log_(std::move(log)) {}

XTestKeyInjector::~XTestKeyInjector() {
  stop_ignoring_x_errors_on(display_);
  XCloseDisplay(display_);
}

void XTestKeyInjector::refresh_keyboard_mapping() {
  // Nothing else reads this connection's events; mapping changes are the only ones that matter.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
  }
}

bool XTestKeyInjector::is_key_down(uint16_t virtual_key) {
  std::lock_guard lock(mutex_);
  refresh_keyboard_mapping();
  const KeyCode code = keycode_for_virtual_key(display_, virtual_key);
  if (code == 0) return false;
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  return (keys[code / 8] & (1 << (code % 8))) != 0;
}

size_t XTestKeyInjector::send_input(std::span<const KeyInput> inputs) {
  std::lock_guard lock(mutex_);
  refresh_keyboard_mapping();
  size_t sent = 0;
  for (const KeyInput& input : inputs) {
    const KeyCode code = keycode_for_virtual_key(display_, input.virtual_key);
    if (code == 0) break;
    // Remembered before the server can report it, so the hook never sees it unannounced.
    log_->remember(code, !input.key_up, std::chrono::steady_clock::now());
    if (!XTestFakeKeyEvent(display_, code, input.key_up ? False : True, CurrentTime)) break;
    ++sent;
  }
  XSync(display_, False);
  return sent;
}

}  // namespace sondrel::platform::linux_desktop
