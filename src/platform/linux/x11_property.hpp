#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

namespace sondrel::platform::linux_desktop {

// A window property as read whole: 8-bit data in `bytes`, 32-bit data in `items` (Xlib hands
// 32-bit properties over as longs).
struct X11Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;
  std::vector<long> items;
};

// The property `name` of `window`, of `type` (any type by default); none when it is not set or
// cannot be read.
std::optional<X11Property> read_x11_property(Display* display, ::Window window, const char* name,
                                             Atom type = AnyPropertyType);

}  // namespace sondrel::platform::linux_desktop
