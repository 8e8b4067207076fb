// GoogleTest comes before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include "platform/linux/xtest_key_injector.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/key_injection.hpp"
#include "platform/linux/injected_key_log.hpp"
#include "platform_linux/x11_test_clients.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using Time = InjectedKeyLog::Time;

TEST(InjectedKeyLog, EachInjectedKeyMatchesOnceAndOnlyWhileRemembered) {
  InjectedKeyLog log;
  const Time t0{std::chrono::seconds(100)};
  log.remember(37, true, t0);
  log.remember(55, true, t0);
  log.remember(55, false, t0 + 1ms);

  EXPECT_FALSE(log.take(55, true, t0 - 1ms)) << "not before it was sent";
  EXPECT_FALSE(log.take(37, false, t0 + 2ms)) << "the other direction";
  EXPECT_TRUE(log.take(55, true, t0 + 2ms));
  EXPECT_FALSE(log.take(55, true, t0 + 3ms)) << "taken once";
  EXPECT_TRUE(log.take(55, false, t0 + InjectedKeyLog::kMemory));
  EXPECT_FALSE(log.take(37, true, t0 + InjectedKeyLog::kMemory + 1ms)) << "forgotten";
}

// A window of its own that has the input focus and records the keys it receives.
class FocusedWindow {
 public:
  FocusedWindow() : display_(testing::open_test_display()) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &attributes);
    XMapRaised(display_, window_);
    testing::wait_for_event(display_, 10s, [&](XEvent& e) { return e.type == MapNotify; });
  }
  ~FocusedWindow() {
    XDestroyWindow(display_, window_);
    testing::close_test_display(display_);
  }

  bool focus() {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    Window focused = None;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    return focused == window_;
  }

  // The next key event of either kind, if one comes within `timeout`.
  std::optional<XKeyEvent> next_key_event(std::chrono::milliseconds timeout) {
    std::optional<XKeyEvent> key;
    testing::wait_for_event(display_, timeout, [&](XEvent& e) {
      if (e.type != KeyPress && e.type != KeyRelease) return false;
      key = e.xkey;
      return true;
    });
    return key;
  }

  // Whether Caps Lock is on (the lock, not the key).
  bool caps_locked() {
    ::Window root = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, window_, &root, &child, &root_x, &root_y, &x, &y, &mask);
    return (mask & LockMask) != 0;
  }

  // The next key press, if one comes within `timeout`.
  std::optional<XKeyEvent> next_key_press(std::chrono::milliseconds timeout) {
    std::optional<XKeyEvent> press;
    testing::wait_for_event(display_, timeout, [&](XEvent& e) {
      if (e.type != KeyPress) return false;
      press = e.xkey;
      return true;
    });
    return press;
  }

  KeyCode keycode(KeySym keysym) { return XKeysymToKeycode(display_, keysym); }

 private:
  Display* display_;
  Window window_ = None;
};

class XTestKeyInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs an X display (run under scripts/with-test-desktop)";
    }
    auto opened = XTestKeyInjector::open(log);
    ASSERT_TRUE(opened) << opened.error().message;
    injector = std::move(*opened);
  }

  std::shared_ptr<InjectedKeyLog> log = std::make_shared<InjectedKeyLog>();
  std::unique_ptr<XTestKeyInjector> injector;
};

TEST_F(XTestKeyInjectorTest, CtrlVReachesTheFocusedWindowAndIsRemembered) {
  FocusedWindow window;
  const KeyCode v = window.keycode(XK_v);
  const KeyCode control = window.keycode(XK_Control_L);

  // Another test's window may take the focus meanwhile; a lost shortcut is sent again.
  std::optional<XKeyEvent> press_of_v;
  for (int attempt = 0; attempt < 3 && !press_of_v; ++attempt) {
    ASSERT_TRUE(window.focus());
    auto sent = send_ctrl_shortcut(*injector, 0x56);
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(*sent, "SendInput");
    while (auto press = window.next_key_press(2s)) {
      if (press->keycode == v) {
        press_of_v = press;
        break;
      }
    }
  }
  ASSERT_TRUE(press_of_v) << "no V arrived";
  EXPECT_NE(press_of_v->state & ControlMask, 0u) << "V came with Control held";

  const Time now = std::chrono::steady_clock::now();
  EXPECT_TRUE(log->take(control, true, now));
  EXPECT_TRUE(log->take(v, true, now));
  EXPECT_TRUE(log->take(v, false, now));
  EXPECT_TRUE(log->take(control, false, now));
  EXPECT_FALSE(injector->is_key_down(17)) << "nothing is left held";
}

TEST_F(XTestKeyInjectorTest, TheClientSeesTheShortcutInOrderAroundTheKeysTheUserHolds) {
  FocusedWindow window;
  const KeyCode v = window.keycode(XK_v);
  const KeyCode control = window.keycode(XK_Control_L);
  const KeyCode shift = window.keycode(XK_Shift_L);
  const KeyCode alt = window.keycode(XK_Alt_R);
  struct Seen {
    bool press;
    KeyCode code;
    bool operator==(const Seen&) const = default;
  };
  struct Case {
    const char* what;
    std::vector<uint16_t> held;  // virtual keys pressed before the shortcut, in this order
    std::vector<Seen> expected;  // from the first held key's press on
  };
  const std::vector<Case> cases = {
      {"nothing held", {}, {{true, control}, {true, v}, {false, v}, {false, control}}},
      {"left Shift held",
       {160},
       {{true, shift},
        {false, shift},
        {true, control},
        {true, v},
        {false, v},
        {false, control},
        {true, shift}}},
      // Found in table order (right Alt before left Shift), released last-found first.
      {"left Shift and right Alt held",
       {160, 165},
       {{true, shift},
        {true, alt},
        {false, shift},
        {false, alt},
        {true, control},
        {true, v},
        {false, v},
        {false, control},
        {true, alt},
        {true, shift}}},
  };
  ASSERT_NE(alt, 0) << "the test keyboard map has a right Alt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Seen> seen;
    // Another test's window may take the focus meanwhile; a lost shortcut is sent again.
    for (int attempt = 0; attempt < 3 && seen != c.expected; ++attempt) {
      ASSERT_TRUE(window.focus());
      seen.clear();
      for (uint16_t key : c.held) {
        const std::vector<KeyInput> hold = {{key, false}};
        ASSERT_EQ(injector->send_input(hold), 1u);
      }
      ASSERT_TRUE(send_ctrl_shortcut(*injector, 0x56));
      for (uint16_t key : c.held) {
        EXPECT_TRUE(injector->is_key_down(key)) << key << " is held again after the shortcut";
      }
      while (seen.size() < c.expected.size()) {
        auto key = window.next_key_event(2s);
        if (!key) break;
        const auto code = static_cast<KeyCode>(key->keycode);
        if (code == v || code == control || code == shift || code == alt) {
          seen.push_back({key->type == KeyPress, code});
        }
      }
      for (uint16_t key : c.held) {
        const std::vector<KeyInput> release = {{key, true}};
        injector->send_input(release);
      }
      // The releases above are not part of the next attempt.
      while (window.next_key_event(200ms)) {
      }
    }
    EXPECT_EQ(seen, c.expected);
  }
}

TEST_F(XTestKeyInjectorTest, AHeldCapsLockIsReleasedAndNotPressedAgain) {
  FocusedWindow window;
  const std::vector<KeyInput> press_caps = {{20, false}};
  ASSERT_EQ(injector->send_input(press_caps), 1u);
  ASSERT_TRUE(injector->is_key_down(20));
  const bool locked_before = window.caps_locked();

  ASSERT_TRUE(send_ctrl_shortcut(*injector, 0x43));

  EXPECT_FALSE(injector->is_key_down(20)) << "released for the shortcut";
  EXPECT_EQ(window.caps_locked(), locked_before) << "pressing it again would have flipped the lock";
  // Puts the lock back as it was before the test.
  if (window.caps_locked()) {
    const std::vector<KeyInput> toggle = {{20, false}, {20, true}};
    injector->send_input(toggle);
  }
}

TEST_F(XTestKeyInjectorTest, HeldKeysAreSeenAndAnUnmappedKeyStopsTheBatch) {
  const std::vector<KeyInput> hold = {{160, false}};
  ASSERT_EQ(injector->send_input(hold), 1u);
  EXPECT_TRUE(injector->is_key_down(160));
  EXPECT_FALSE(injector->is_key_down(161));

  // 0xFF is no virtual key: the release after it never goes out.
  const std::vector<KeyInput> stuck = {{0xFF, false}, {160, true}};
  EXPECT_EQ(injector->send_input(stuck), 0u);
  EXPECT_TRUE(injector->is_key_down(160));

  const std::vector<KeyInput> release = {{160, true}};
  ASSERT_EQ(injector->send_input(release), 1u);
  EXPECT_FALSE(injector->is_key_down(160));
}

}  // namespace
}  // namespace sondrel::platform::linux_desktop
