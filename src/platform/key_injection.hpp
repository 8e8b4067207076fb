#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace sondrel::platform {

// Written into the extra information of every key this process injects. The keyboard hook
// compares each event with it, so the system's own keystrokes are never taken for hotkeys.
inline constexpr uint64_t kInjectionTag = 0x534e'4452'4c4b'4559;  // "SNDRLKEY"

// One synthesised key press or release.
struct KeyInput {
  uint16_t virtual_key = 0;  // Windows virtual-key code, as in KeyEvent
  bool key_up = false;
  uint64_t extra_info = kInjectionTag;

  friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

// Synthesises keyboard input into whatever has the focus. Blocking, callable from any thread.
class KeyInjector {
 public:
  virtual ~KeyInjector() = default;

  // Whether the key is physically held down now (not a toggle state: a Caps Lock that is on but
  // not held is up).
  virtual bool is_key_down(uint16_t virtual_key) = 0;

  // Sends the whole sequence as one batch, so the user's own keystrokes cannot interleave with it,
  // and returns how many inputs the system accepted (all of them, unless something refused).
  virtual size_t send_input(std::span<const KeyInput> inputs) = 0;

  // Whether a Caps Lock that was held is pressed again after a shortcut. Where a synthesised
  // press flips the lock state (X11), it is only released.
  virtual bool restores_held_caps_lock() const { return true; }
};

// The keys that are released before an injected shortcut and pressed again after it, in the order
// they are examined: left and right Control, Alt, Shift, Windows key, then Caps Lock.
inline constexpr std::array<uint16_t, 9> kHeldKeyTable = {162, 163, 164, 165, 160, 161, 91, 92, 20};

// Sends Ctrl+`virtual_key` (86 'V' to paste, 67 'C' to copy) in one batch: releases the held keys
// of kHeldKeyTable (last found first), presses and releases Ctrl (17) around the key, then presses
// the held keys again so the user's physical state is restored (Caps Lock only where the injector
// says so). Returns the method name
// "SendInput", or "SendInput delivered {sent} of {total} keyboard events". Nothing is retried.
Result<std::string> send_ctrl_shortcut(KeyInjector& injector, uint16_t virtual_key);

}  // namespace sondrel::platform
