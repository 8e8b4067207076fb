#include "platform/linux/x11_primary_selection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <vector>

#include "platform/linux/x11_errors.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

// The window with the keyboard focus: the window manager's active window, else X's input focus.
::Window focused_window(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ::Window focused = None;
  if (XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && count == 1) focused = *reinterpret_cast<const ::Window*>(data);
    XFree(data);
  }
  if (focused == None) {
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    if (focused == PointerRoot) focused = None;
  }
  return focused;
}

// The process of the client that created `window`, when the server knows it.
std::optional<pid_t> client_pid(Display* display, ::Window window) {
  XResClientIdSpec spec{.client = window, .mask = XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<pid_t> pid;
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
      const pid_t found = XResGetClientPid(&values[i]);
      if (found > 0) pid = found;
    }
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

}  // namespace

Result<std::unique_ptr<X11PrimarySelection>> X11PrimarySelection::open(
    const std::string& display_name) {
  auto selection =
      SONDREL_TRY(X11Clipboard::open({.display_name = display_name, .selection = "PRIMARY"}));
  XInitThreads();
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return make_error("Cannot open X display " + display_name);
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(display, &event_base, &error_base)) {
    XCloseDisplay(display);
    return make_error("The X server has no X-Resource extension");
  }
  ignore_x_errors_on(display);
  return std::unique_ptr<X11PrimarySelection>(
      new X11PrimarySelection(display, std::move(selection)));
}

X11PrimarySelection::X11PrimarySelection(Display* display, std::unique_ptr<X11Clipboard> selection)
    : display_(display), selection_(std::move(selection)) {}

X11PrimarySelection::~X11PrimarySelection() {
  stop_ignoring_x_errors_on(display_);
  XCloseDisplay(display_);
}

bool X11PrimarySelection::owned_by_focused_client() {
  const ::Window owner = XGetSelectionOwner(display_, XA_PRIMARY);
  const ::Window focused = focused_window(display_);
  if (owner == None || focused == None) return false;

  int count = 0;
  XResClient* clients = nullptr;
  // An Xlib Status: non-zero is success.
  if (XResQueryClients(display_, &count, &clients) != 0 && clients != nullptr) {
    auto client_of = [&](::Window window) {
      for (int i = 0; i < count; ++i) {
        if ((window & ~clients[i].resource_mask) == clients[i].resource_base) return i;
      }
      return -1;
    };
    const int owner_client = client_of(owner);
    const bool same = owner_client >= 0 && owner_client == client_of(focused);
    XFree(clients);
    if (same) return true;
  }
  // A program may select on one connection and show its window on another.
  const std::optional<pid_t> owner_pid = client_pid(display_, owner);
  return owner_pid && owner_pid == client_pid(display_, focused);
}

std::optional<std::string> X11PrimarySelection::focused_selection_text() {
  {
    std::lock_guard lock(mutex_);
    if (!owned_by_focused_client()) return std::nullopt;
  }
  auto contents = selection_->read();
  if (!contents) return std::nullopt;
  return std::move(contents->text);
}

}  // namespace sondrel::platform::linux_desktop
