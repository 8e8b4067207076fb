#include "platform/linux/x11_global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/linux/x11_errors.hpp"
#include "platform/linux/x11_virtual_keys.hpp"
#include "shell/shortcut.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

constexpr char kThreadName[] = "x11-shortcuts";

// Selects the raw key releases of every master keyboard on the root window and returns the
// XInput extension's opcode, or 0 when the server cannot deliver them during another client's
// grab (before XInput 2.1).
int select_raw_key_releases(Display* display) {
  int opcode = 0, event_base = 0, error_base = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) return 0;
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success) return 0;
  if (major < 2 || (major == 2 && minor < 1)) return 0;
  unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask_bits, XI_RawKeyRelease);
  XIEventMask mask = {XIAllMasterDevices, static_cast<int>(sizeof(mask_bits)), mask_bits};
  if (XISelectEvents(display, DefaultRootWindow(display), &mask, 1) != Success) return 0;
  XSync(display, False);
  if (take_first_x_error(display) != 0) return 0;
  return opcode;
}

}  // namespace

Result<std::unique_ptr<X11GlobalShortcuts>> X11GlobalShortcuts::open(
    shell::ShortcutHandler handler, const std::string& display_name) {
  XInitThreads();
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) {
    return make_error("Cannot open X display " +
                      std::string(display_name.empty() ? XDisplayName(nullptr) : display_name));
  }
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    XCloseDisplay(display);
    return tl::unexpected(Error::from_errno("eventfd", errno));
  }
  ignore_x_errors_on(display);
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  const int xinput_opcode = select_raw_key_releases(display);
  auto shortcuts = std::unique_ptr<X11GlobalShortcuts>(
      new X11GlobalShortcuts(display, xinput_opcode, wake_fd, std::move(handler)));
  {
    std::lock_guard lock(shortcuts->mutex_);
    shortcuts->read_modifier_masks();
  }
  shortcuts->thread_ = std::thread([raw = shortcuts.get()] { raw->run(); });
  return shortcuts;
}

X11GlobalShortcuts::X11GlobalShortcuts(Display* display, int xinput_opcode, int wake_fd,
                                       shell::ShortcutHandler handler)
    : display_(display),
      xinput_opcode_(xinput_opcode),
      wake_fd_(wake_fd),
      handler_(std::move(handler)) {}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  stopping_.store(true);
  wake();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [text, grab] : grabs_) ungrab(grab);
    XSync(display_, False);
  }
  stop_ignoring_x_errors_on(display_);
  XCloseDisplay(display_);
  ::close(wake_fd_);
}

void X11GlobalShortcuts::read_modifier_masks() {
  alt_mask_ = super_mask_ = num_lock_mask_ = 0;
  XModifierKeymap* map = XGetModifierMapping(display_);
  if (map != nullptr) {
    for (int index = Mod1MapIndex; index <= Mod5MapIndex; ++index) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        const KeyCode code = map->modifiermap[index * map->max_keypermod + k];
        if (code == 0) continue;
        const KeySym sym = XkbKeycodeToKeysym(display_, code, 0, 0);
        const unsigned int mask = 1u << index;
        if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L) alt_mask_ |= mask;
        if (sym == XK_Super_L || sym == XK_Super_R) super_mask_ |= mask;
        if (sym == XK_Num_Lock) num_lock_mask_ |= mask;
      }
    }
    XFreeModifiermap(map);
  }
  if (alt_mask_ == 0) alt_mask_ = Mod1Mask;
  if (super_mask_ == 0) super_mask_ = Mod4Mask;
}

void X11GlobalShortcuts::wake() {
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof(one));
}

std::vector<unsigned int> X11GlobalShortcuts::lock_combinations() const {
  std::vector<unsigned int> combinations = {0, LockMask};
  if (num_lock_mask_ != 0) {
    combinations.push_back(num_lock_mask_);
    combinations.push_back(num_lock_mask_ | LockMask);
  }
  return combinations;
}

void X11GlobalShortcuts::ungrab(const Grab& grab) {
  const Window root = DefaultRootWindow(display_);
  for (unsigned int locks : lock_combinations()) {
    XUngrabKey(display_, static_cast<int>(grab.keycode), grab.modifiers | locks, root);
  }
}

bool X11GlobalShortcuts::registered(unsigned int keycode, unsigned int modifiers) const {
  for (const auto& [text, grab] : grabs_) {
    if (grab.keycode == keycode && grab.modifiers == modifiers) return true;
  }
  return false;
}

void X11GlobalShortcuts::keep_key(unsigned int keycode, Held& held) {
  const Window root = DefaultRootWindow(display_);
  const unsigned int modifiers[] = {ShiftMask, ControlMask, alt_mask_, super_mask_};
  for (unsigned int bits = 0; bits < 16; ++bits) {
    unsigned int mask = 0;
    for (unsigned int i = 0; i < 4; ++i) {
      if (bits & (1u << i)) mask |= modifiers[i];
    }
    if (registered(keycode, mask) ||
        std::find(held.kept.begin(), held.kept.end(), mask) != held.kept.end()) {
      continue;
    }
    held.kept.push_back(mask);
    // A combination another client grabs is refused on its own and stays that client's.
    for (unsigned int locks : lock_combinations()) {
      XGrabKey(display_, static_cast<int>(keycode), mask | locks, root, False, GrabModeAsync,
               GrabModeAsync);
    }
  }
}

void X11GlobalShortcuts::let_go(unsigned int keycode, const Held& held) {
  const Window root = DefaultRootWindow(display_);
  for (unsigned int mask : held.kept) {
    if (registered(keycode, mask)) continue;  // registered while the key was down
    for (unsigned int locks : lock_combinations()) {
      XUngrabKey(display_, static_cast<int>(keycode), mask | locks, root);
    }
  }
}

bool X11GlobalShortcuts::take_keyboard() {
  if (xinput_opcode_ == 0 || keyboard_taken_ || held_.empty()) return false;
  keyboard_taken_ = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync,
                                  GrabModeAsync, CurrentTime) == GrabSuccess;
  return true;
}

void X11GlobalShortcuts::give_keyboard_back() {
  // Also ends the active grab a press or repeat made of a passive one.
  XUngrabKeyboard(display_, CurrentTime);
  XSync(display_, False);
  keyboard_taken_ = false;
}

void X11GlobalShortcuts::forget_held_keys() {
  for (const auto& [keycode, held] : held_) let_go(keycode, held);
  held_.clear();
  if (keyboard_taken_) give_keyboard_back();
}

Result<void> X11GlobalShortcuts::register_shortcut(std::string_view text) {
  shell::Shortcut shortcut = SONDREL_TRY(shell::parse_shortcut(text));
  const std::string canonical = shell::shortcut_text(shortcut);

  std::lock_guard lock(mutex_);
  if (auto found = grabs_.find(canonical); found != grabs_.end()) {
    ++found->second.count;
    return {};
  }
  Grab grab;
  grab.text = canonical;
  grab.count = 1;
  grab.keycode = keycode_for_virtual_key(display_, shortcut.key_code);
  if (grab.keycode == 0) return make_error("the keyboard has no key for " + canonical);
  if (shortcut.modifiers & shell::kShortcutShift) grab.modifiers |= ShiftMask;
  if (shortcut.modifiers & shell::kShortcutControl) grab.modifiers |= ControlMask;
  if (shortcut.modifiers & shell::kShortcutAlt) grab.modifiers |= alt_mask_;
  if (shortcut.modifiers & shell::kShortcutSuper) grab.modifiers |= super_mask_;

  XSync(display_, False);
  (void)take_first_x_error(display_);
  const Window root = DefaultRootWindow(display_);
  for (unsigned int locks : lock_combinations()) {
    XGrabKey(display_, static_cast<int>(grab.keycode), grab.modifiers | locks, root, False,
             GrabModeAsync, GrabModeAsync);
  }
  // The refusal comes back asynchronously; wait for the server's answer to every grab.
  XSync(display_, False);
  if (const unsigned char error = take_first_x_error(display_); error != 0) {
    ungrab(grab);
    XSync(display_, False);
    (void)take_first_x_error(display_);
    wake();
    if (error == BadAccess) {
      return make_error(canonical + " is already taken by another application");
    }
    return make_error("the X server refused to grab " + canonical + " (error " +
                      std::to_string(error) + ")");
  }
  grabs_.emplace(canonical, std::move(grab));
  wake();  // XSync may have queued events that the event thread's poll cannot see
  return {};
}

Result<void> X11GlobalShortcuts::unregister_shortcut(std::string_view text) {
  shell::Shortcut shortcut = SONDREL_TRY(shell::parse_shortcut(text));
  const std::string canonical = shell::shortcut_text(shortcut);
  std::lock_guard lock(mutex_);
  auto found = grabs_.find(canonical);
  if (found == grabs_.end()) return make_error(canonical + " is not registered");
  if (--found->second.count > 0) return {};
  ungrab(found->second);
  XSync(display_, False);
  (void)take_first_x_error(display_);
  grabs_.erase(found);
  for (auto held = held_.begin(); held != held_.end();) {
    if (held->second.text != canonical) {
      ++held;
      continue;
    }
    let_go(held->first, held->second);
    held = held_.erase(held);
  }
  if (held_.empty() && keyboard_taken_) give_keyboard_back();
  wake();
  return {};
}

Result<void> X11GlobalShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  for (const auto& [text, grab] : grabs_) ungrab(grab);
  grabs_.clear();
  forget_held_keys();
  XSync(display_, False);
  (void)take_first_x_error(display_);
  wake();
  return {};
}

bool X11GlobalShortcuts::is_registered(std::string_view text) {
  Result<shell::Shortcut> shortcut = shell::parse_shortcut(text);
  if (!shortcut) return false;
  std::lock_guard lock(mutex_);
  return grabs_.count(shell::shortcut_text(*shortcut)) > 0;
}

void X11GlobalShortcuts::read_events(std::unique_lock<std::mutex>& lock, Events& events) {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request == MappingModifier || event.xmapping.request == MappingKeyboard) {
        // Key codes and modifier bits may have moved: grab everything again.
        std::vector<std::pair<std::string, int>> kept;
        for (const auto& [text, grab] : grabs_) {
          ungrab(grab);
          kept.emplace_back(text, grab.count);
        }
        grabs_.clear();
        forget_held_keys();
        read_modifier_masks();
        lock.unlock();
        for (const auto& [text, count] : kept) {
          for (int i = 0; i < count; ++i) (void)register_shortcut(text);
        }
        lock.lock();
      }
      continue;
    }
    const auto release = [&](unsigned int keycode) {
      if (auto held = held_.find(keycode); held != held_.end()) {
        events.emplace_back(held->second.text, shell::ShortcutState::kReleased);
        let_go(keycode, held->second);
        held_.erase(held);
      }
    };
    if (event.type == GenericEvent && xinput_opcode_ != 0 &&
        event.xcookie.extension == xinput_opcode_) {
      // A release read before the grab's own KeyRelease (or instead of it) ends the hold;
      // whichever of the two comes second finds nothing held.
      if (XGetEventData(display_, &event.xcookie)) {
        if (event.xcookie.evtype == XI_RawKeyRelease) {
          release(static_cast<unsigned int>(
              static_cast<const XIRawEvent*>(event.xcookie.data)->detail));
        }
        XFreeEventData(display_, &event.xcookie);
      }
      continue;
    }
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    const unsigned int keycode = event.xkey.keycode;
    if (event.type == KeyRelease) {
      release(keycode);
      continue;
    }
    auto held = held_.find(keycode);
    if (held == held_.end()) {
      const unsigned int state =
          event.xkey.state & (ShiftMask | ControlMask | alt_mask_ | super_mask_);
      for (const auto& [text, grab] : grabs_) {
        if (grab.keycode == keycode && grab.modifiers == state) {
          held = held_.try_emplace(keycode).first;
          held->second.text = text;
          if (xinput_opcode_ != 0) keep_key(keycode, held->second);
          events.emplace_back(text, shell::ShortcutState::kPressed);
          break;
        }
      }
    }
    // Given up before the press is reported, so that keys the handler sends reach the focused
    // application; the events XSync reads are taken by this loop. A repeat read after the
    // handler returned keeps the grab it took (when the keyboard could not be taken back).
    if (held != held_.end() && !held->second.handled && xinput_opcode_ != 0) {
      give_keyboard_back();
      (void)take_first_x_error(display_);  // combinations another client grabs
    }
  }
  // Handlers run with the keyboard given up, whatever they send, and a stuck one never keeps it.
  if (!events.empty() && keyboard_taken_) give_keyboard_back();
}

void X11GlobalShortcuts::run() {
  ::pthread_setname_np(::pthread_self(), kThreadName);
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    Events events;
    {
      std::unique_lock lock(mutex_);
      read_events(lock, events);
      // Between the handlers' runs the keyboard stays ours while a shortcut's key is down, so
      // that its repeats neither take a grab again nor reach another client's grab of the key
      // with fewer modifiers (a window manager's Alt+Space menu, once Control is let go first).
      if (events.empty() && take_keyboard()) read_events(lock, events);
    }
    if (!events.empty()) {
      for (const auto& [text, state] : events) {
        if (handler_) handler_(text, state);
      }
      std::lock_guard lock(mutex_);
      for (auto& [keycode, held] : held_) held.handled = true;
      continue;  // to take the keyboard back before waiting
    }
    fds[0].revents = fds[1].revents = 0;
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) {
      uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof(count));
      if (stopping_.load()) return;
    }
  }
}

}  // namespace sondrel::platform::linux_desktop
