#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "shell/shell.hpp"

typedef struct _XDisplay Display;

namespace sondrel::platform::linux_desktop {

// System-wide shortcuts through passive key grabs on the root window, on an X connection and a
// thread of their own ("x11-shortcuts"), where the handler runs.
//
// Each shortcut is grabbed once for every combination of the lock modifiers (Caps Lock, Num
// Lock), so it works whatever their state. A grab the server refuses (another client holds the
// key) arrives as an asynchronous BadAccess; registration waits for the server's answer and then
// fails, with every grab it made undone. Auto-repeat is made detectable, and a key already held
// drops its repeated presses, so a held shortcut reports one press and one release. The same
// shortcut may be registered more than once (two roles sharing a generic shortcut); it stays
// grabbed until every registration of it is undone.
//
// A pressed shortcut's passive grab becomes an active grab of the whole keyboard until its key
// is released, which would take every key sent meanwhile, such as the Ctrl+C that copies the
// focused application's selection. So the keyboard is given up when the press is read, and
// whenever a handler is about to run, and taken back (XGrabKeyboard) once the handlers have
// returned while a shortcut's key is still down, until its release. Giving it up for good would
// let every auto-repeat take the passive grab again, a focus change for the focused window each
// time, and let a repeat reach another client's grab of the key with fewer modifiers once one is
// let go first (a window manager's Alt+Space menu, which then holds the keyboard). The server goes
// on repeating a key it began repeating whatever its repeat settings say later, so those are
// left alone. The release is read from the grab's KeyRelease or, while the keyboard is given up,
// from the XInput 2 raw key events of the root window. While the key is down it is also grabbed
// with every other combination of modifiers, for the repeats read while the keyboard is given up
// or could not be taken back. Without XInput 2.1 the grab is kept from the press to the release,
// as the core protocol has it.
class X11GlobalShortcuts final : public shell::GlobalShortcuts {
 public:
  // Connects to `display_name` (empty: $DISPLAY). Errors: no display.
  static Result<std::unique_ptr<X11GlobalShortcuts>> open(shell::ShortcutHandler handler,
                                                          const std::string& display_name = {});
  ~X11GlobalShortcuts() override;

  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  // Texts in the facility's grammar (shell/shortcut.hpp); events report the canonical text.
  Result<void> register_shortcut(std::string_view shortcut) override;
  Result<void> unregister_shortcut(std::string_view shortcut) override;
  Result<void> unregister_all() override;
  bool is_registered(std::string_view shortcut) override;

 private:
  struct Grab {
    std::string text;  // canonical
    unsigned int keycode = 0;
    unsigned int modifiers = 0;  // X modifier mask, lock modifiers excluded
    int count = 0;               // registrations of this shortcut
  };
  struct Held {
    std::string text;                // the shortcut whose key is down
    std::vector<unsigned int> kept;  // the key's other modifier masks, grabbed while it is down
    bool handled = false;            // the press's handler has returned
  };

  using Events = std::vector<std::pair<std::string, shell::ShortcutState>>;

  X11GlobalShortcuts(Display* display, int xinput_opcode, int wake_fd,
                     shell::ShortcutHandler handler);
  void run();
  // Reads the queued events into `events`; `lock` holds mutex_ (let go while re-grabbing).
  void read_events(std::unique_lock<std::mutex>& lock, Events& events);
  void wake();  // makes the event thread look at the connection's queue (and at stopping_)
  void read_modifier_masks();                                           // with mutex_ held
  void ungrab(const Grab& grab);                                        // with mutex_ held
  bool registered(unsigned int keycode, unsigned int modifiers) const;  // with mutex_ held
  void keep_key(unsigned int keycode, Held& held);                      // with mutex_ held
  void let_go(unsigned int keycode, const Held& held);                  // with mutex_ held
  // With mutex_ held: grabs the keyboard while a key is held (true when it asked the server).
  bool take_keyboard();
  void give_keyboard_back();  // with mutex_ held
  // Lets go of every held key and gives the keyboard back; with mutex_ held.
  void forget_held_keys();
  std::vector<unsigned int> lock_combinations() const;

  Display* const display_;
  const int xinput_opcode_;  // the XInput extension's major opcode; 0: no raw key events
  const int wake_fd_;        // an eventfd that wakes the event thread
  std::atomic<bool> stopping_{false};
  const shell::ShortcutHandler handler_;

  // Guards the connection and the members that follow; never held while the handler runs.
  std::mutex mutex_;
  std::map<std::string, Grab, std::less<>> grabs_;  // by canonical text
  std::map<unsigned int, Held> held_;               // by keycode: the keys held down now
  bool keyboard_taken_ = false;                     // by take_keyboard, until given back
  unsigned int alt_mask_ = 0, super_mask_ = 0, num_lock_mask_ = 0;

  std::thread thread_;
};

}  // namespace sondrel::platform::linux_desktop
