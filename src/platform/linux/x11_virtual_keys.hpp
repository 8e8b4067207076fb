#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace sondrel::platform::linux_desktop {

// The key code that produces the key of a Windows virtual-key code on the display's current
// keyboard mapping (letters, digits, modifiers, editing and function keys), or 0 when the key is
// not mapped. Generic modifiers (16 Shift, 17 Control, 18 Alt) are their left keys.
KeyCode keycode_for_virtual_key(Display* display, uint16_t virtual_key);

// The Windows virtual-key code of a key symbol, or 0 for a symbol no code stands for. Modifiers
// keep their side (Shift_R is 161); letters of either case give the letter's code.
uint16_t virtual_key_for_keysym(KeySym keysym);

}  // namespace sondrel::platform::linux_desktop
