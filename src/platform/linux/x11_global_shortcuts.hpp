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

  X11GlobalShortcuts(Display* display, int wake_fd, shell::ShortcutHandler handler);
  void run();
  void wake();  // makes the event thread look at the connection's queue (and at stopping_)
  void read_modifier_masks();     // with mutex_ held
  void ungrab(const Grab& grab);  // with mutex_ held
  std::vector<unsigned int> lock_combinations() const;

  Display* const display_;
  const int wake_fd_;  // an eventfd that wakes the event thread
  std::atomic<bool> stopping_{false};
  const shell::ShortcutHandler handler_;

  // Guards the connection and the members that follow; never held while the handler runs.
  std::mutex mutex_;
  std::map<std::string, Grab, std::less<>> grabs_;  // by canonical text
  std::map<unsigned int, std::string> held_;        // keycode -> shortcut held down now
  unsigned int alt_mask_ = 0, super_mask_ = 0, num_lock_mask_ = 0;

  std::thread thread_;
};

}  // namespace sondrel::platform::linux_desktop
