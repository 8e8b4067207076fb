#include "platform/linux/x11_virtual_keys.hpp"

#include <X11/keysym.h>

#include <array>

namespace sondrel::platform::linux_desktop {
namespace {

struct VirtualKeySyms {
  uint16_t virtual_key;
  // Candidates, best first (right Alt is AltGr on many layouts); NoSymbol ends the list.
  std::array<KeySym, 3> keysyms;
};

constexpr VirtualKeySyms kTable[] = {
    {8, {XK_BackSpace}},
    {9, {XK_Tab}},
    {13, {XK_Return}},
    {16, {XK_Shift_L}},
    {17, {XK_Control_L}},
    {18, {XK_Alt_L, XK_Meta_L}},
    {19, {XK_Pause}},
    {20, {XK_Caps_Lock}},
    {27, {XK_Escape}},
    {32, {XK_space}},
    {33, {XK_Prior}},
    {34, {XK_Next}},
    {35, {XK_End}},
    {36, {XK_Home}},
    {37, {XK_Left}},
    {38, {XK_Up}},
    {39, {XK_Right}},
    {40, {XK_Down}},
    {44, {XK_Print}},
    {45, {XK_Insert}},
    {46, {XK_Delete}},
    {91, {XK_Super_L}},
    {92, {XK_Super_R}},
    {93, {XK_Menu}},
    {145, {XK_Scroll_Lock}},
    {160, {XK_Shift_L}},
    {161, {XK_Shift_R}},
    {162, {XK_Control_L}},
    {163, {XK_Control_R}},
    {164, {XK_Alt_L, XK_Meta_L}},
    {165, {XK_Alt_R, XK_ISO_Level3_Shift, XK_Meta_R}},
    {186, {XK_semicolon}},
    {187, {XK_equal}},
    {188, {XK_comma}},
    {189, {XK_minus}},
    {190, {XK_period}},
    {191, {XK_slash}},
    {192, {XK_grave}},
    {219, {XK_bracketleft}},
    {220, {XK_backslash}},
    {221, {XK_bracketright}},
    {222, {XK_apostrophe}},
};

KeySym single_keysym_for(uint16_t vk) {
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= 112 && vk <= 135) return XK_F1 + (vk - 112);
  return NoSymbol;
}

}  // namespace

KeyCode keycode_for_virtual_key(Display* display, uint16_t virtual_key) {
  if (KeySym single = single_keysym_for(virtual_key); single != NoSymbol) {
    return XKeysymToKeycode(display, single);
  }
  for (const VirtualKeySyms& entry : kTable) {
    if (entry.virtual_key != virtual_key) continue;
    for (KeySym keysym : entry.keysyms) {
      if (keysym == NoSymbol) break;
      if (KeyCode code = XKeysymToKeycode(display, keysym); code != 0) return code;
    }
  }
  return 0;
}

uint16_t virtual_key_for_keysym(KeySym keysym) {
  if (keysym >= XK_0 && keysym <= XK_9) return static_cast<uint16_t>('0' + (keysym - XK_0));
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<uint16_t>('A' + (keysym - XK_a));
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<uint16_t>('A' + (keysym - XK_A));
  if (keysym >= XK_F1 && keysym <= XK_F24) return static_cast<uint16_t>(112 + (keysym - XK_F1));
  // The sideless codes 16 to 18 map to left keys above; here every modifier keeps its side.
  for (const VirtualKeySyms& entry : kTable) {
    if (entry.virtual_key >= 16 && entry.virtual_key <= 18) continue;
    for (KeySym candidate : entry.keysyms) {
      if (candidate == NoSymbol) break;
      if (candidate == keysym) return entry.virtual_key;
    }
  }
  return 0;
}

}  // namespace sondrel::platform::linux_desktop
