#include "platform/linux/x11_global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/x11_errors.hpp"
#include "platform/linux/x11_virtual_keys.hpp"
#include "shell/shortcut.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

constexpr char kThreadName[] = "x11-shortcuts";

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
  auto shortcuts = std::unique_ptr<X11GlobalShortcuts>(
      new X11GlobalShortcuts(display, wake_fd, std::move(handler)));
  {
    std::lock_guard lock(shortcuts->mutex_);
    shortcuts->read_modifier_masks();
  }
  shortcuts->thread_ = std::thread([raw = shortcuts.get()] { raw->run(); });
  return shortcuts;
}

X11GlobalShortcuts::X11GlobalShortcuts(Display* display, int wake_fd,
                                       shell::ShortcutHandler handler)
    : display_(display), wake_fd_(wake_fd), handler_(std::move(handler)) {}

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
  wake();
  for (auto held = held_.begin(); held != held_.end();) {
    held = held->second == canonical ? held_.erase(held) : std::next(held);
  }
  grabs_.erase(found);
  return {};
}

Result<void> X11GlobalShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  for (const auto& [text, grab] : grabs_) ungrab(grab);
  XSync(display_, False);
  (void)take_first_x_error(display_);
  grabs_.clear();
  held_.clear();
  wake();
  return {};
}

bool X11GlobalShortcuts::is_registered(std::string_view text) {
  Result<shell::Shortcut> shortcut = shell::parse_shortcut(text);
  if (!shortcut) return false;
  std::lock_guard lock(mutex_);
  return grabs_.count(shell::shortcut_text(*shortcut)) > 0;
}

void X11GlobalShortcuts::run() {
  ::pthread_setname_np(::pthread_self(), kThreadName);
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    std::vector<std::pair<std::string, shell::ShortcutState>> events;
    {
      std::unique_lock lock(mutex_);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) {
          XRefreshKeyboardMapping(&event.xmapping);
          if (event.xmapping.request == MappingModifier ||
              event.xmapping.request == MappingKeyboard) {
            // Key codes and modifier bits may have moved: grab everything again.
            std::vector<std::pair<std::string, int>> kept;
            for (const auto& [text, grab] : grabs_) {
              ungrab(grab);
              kept.emplace_back(text, grab.count);
            }
            grabs_.clear();
            held_.clear();
            read_modifier_masks();
            lock.unlock();
            for (const auto& [text, count] : kept) {
              for (int i = 0; i < count; ++i) (void)register_shortcut(text);
            }
            lock.lock();
          }
          continue;
        }
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const unsigned int keycode = event.xkey.keycode;
        if (event.type == KeyRelease) {
          if (auto held = held_.find(keycode); held != held_.end()) {
            events.emplace_back(held->second, shell::ShortcutState::kReleased);
            held_.erase(held);
          }
          continue;
        }
        if (held_.count(keycode) > 0) continue;  // a repeat of a held shortcut
        const unsigned int state =
            event.xkey.state & (ShiftMask | ControlMask | alt_mask_ | super_mask_);
        for (const auto& [text, grab] : grabs_) {
          if (grab.keycode == keycode && grab.modifiers == state) {
            held_[keycode] = text;
            events.emplace_back(text, shell::ShortcutState::kPressed);
            break;
          }
        }
      }
    }
    for (const auto& [text, state] : events) {
      if (handler_) handler_(text, state);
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
