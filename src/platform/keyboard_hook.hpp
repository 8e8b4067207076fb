#pragma once

#include <cstdint>
#include <functional>

#include "base/result.hpp"

namespace sondrel::platform {

// One key going down or up anywhere on the desktop, as a low-level keyboard hook sees it.
struct KeyEvent {
  // Windows virtual-key code (160 left Shift, 162 left Control, 27 Escape...). Backends of other
  // window systems map their key codes to these, so the core knows one set of key identities.
  uint16_t virtual_key = 0;
  uint16_t scan_code = 0;
  bool key_down = true;  // false: the key went up
  // The key went down or up while Alt was held (a "system" key message on Windows).
  bool system_key = false;
  bool extended = false;
  // The system says the event was synthesised rather than typed.
  bool injected = false;
  // The extra-information value the injector attached; events sent by `send_ctrl_shortcut` carry
  // kInjectionTag (key_injection.hpp) so the core can ignore its own keystrokes.
  uint64_t extra_info = 0;
  uint32_t time_ms = 0;  // the system's event time, milliseconds on a wrapping clock

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Observes every key event of the desktop. It never swallows a key: events always reach the
// focused application as well.
//
// Threads: `start` installs the hook on a thread of the backend's own and returns once the hook
// is installed (or could not be). The handler then runs on that thread, once per event, in the
// order the system reports them; it must return quickly and must not call `stop`. `start` and
// `stop` may be called from any thread.
class KeyboardHook {
 public:
  using EventHandler = std::function<void(const KeyEvent& event)>;

  virtual ~KeyboardHook() = default;

  // Errors: the hook cannot be installed (the system's text), or it is already running. After a
  // failure a later `start` tries again.
  virtual Result<void> start(EventHandler handler) = 0;

  // Removes the hook and ends its thread; when it returns, the handler is not running and will not
  // run again. Does nothing when the hook is not running.
  virtual void stop() = 0;
};

}  // namespace sondrel::platform
