#include "platform/linux/x11_property.hpp"

namespace sondrel::platform::linux_desktop {

std::optional<X11Property> read_x11_property(Display* display, ::Window window, const char* name,
                                             Atom type) {
  X11Property property;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False,
                         type, &property.type, &property.format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  if (property.format == 8) property.bytes.assign(data, data + count);
  if (property.format == 32) {
    const long* items = reinterpret_cast<const long*>(data);
    property.items.assign(items, items + count);
  }
  XFree(data);
  if (property.type == None) return std::nullopt;
  return property;
}

}  // namespace sondrel::platform::linux_desktop
