// GoogleTest comes before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "app/app_fixture.hpp"
#include "app/dictation_services.hpp"
#include "app/hotkey_services.hpp"
#include "app/setup.hpp"
#include "base/log.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_foreground_window.hpp"
#include "platform/fake/fake_media_sessions.hpp"
#include "platform/fake/fake_sound_player.hpp"
#include "platform/key_injection.hpp"
#include "platform/linux/injected_key_log.hpp"
#include "platform/linux/x11_global_shortcuts.hpp"
#include "platform/linux/xrecord_keyboard_hook.hpp"
#include "platform/linux/xtest_key_injector.hpp"
#include "platform_linux/x11_test_clients.hpp"
#include "support/subprocess.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using shell::ShortcutState;
using sondrel::testing::Subprocess;
using sondrel::testing::wait_until;

constexpr auto kHotkeysX11Deadline = 10s;

void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  Subprocess child = Subprocess::start(args);
  std::optional<int> code = child.wait(kHotkeysX11Deadline);
  ASSERT_EQ(code, 0) << child.stderr_text();
}

// Records what a handler receives, from whichever thread delivers it.
template <typename T>
class Inbox {
 public:
  void add(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  bool wait_for(size_t count) const {
    return wait_until([&] { return items().size() >= count; }, kHotkeysX11Deadline);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

// A keyboard hook that passes the events on and keeps a copy, so a test can wait until a key
// it typed has gone through.
class TappedHook : public KeyboardHook {
 public:
  explicit TappedHook(KeyboardHook& inner) : inner_(inner) {}
  Result<void> start(EventHandler handler) override {
    return inner_.start([this, handler = std::move(handler)](const KeyEvent& e) {
      seen.add(e);
      handler(e);
    });
  }
  void stop() override { inner_.stop(); }
  bool saw(uint16_t vk, bool down) const {
    for (const KeyEvent& e : seen.items()) {
      if (e.virtual_key == vk && e.key_down == down) return true;
    }
    return false;
  }
  Inbox<KeyEvent> seen;

 private:
  KeyboardHook& inner_;
};

TEST(XRecordKeyboardHook, ReportsKeysWithTheirSides) {
  auto log = std::make_shared<InjectedKeyLog>();
  XRecordKeyboardHook hook(log);
  Inbox<KeyEvent> events;
  ASSERT_TRUE(hook.start([&](const KeyEvent& e) { events.add(e); }));
  EXPECT_FALSE(hook.start([](const KeyEvent&) {})) << "already running";

  struct Case {
    std::string key;
    uint16_t virtual_key;
  };
  const std::vector<Case> cases = {
      {"Shift_L", 160}, {"Shift_R", 161},  {"Control_L", 162}, {"Control_R", 163}, {"Alt_L", 164},
      {"Super_L", 91},  {"Caps_Lock", 20}, {"Escape", 27},     {"space", 32},      {"a", 65},
      {"F5", 116},      {"comma", 188},    {"Pause", 19},      {"Menu", 93}};
  for (const Case& c : cases) {
    events.clear();
    xdotool({"key", c.key});
    ASSERT_TRUE(wait_until(
        [&] {
          for (const KeyEvent& e : events.items()) {
            if (!e.key_down && e.virtual_key == c.virtual_key) return true;
          }
          return false;
        },
        kHotkeysX11Deadline))
        << c.key;
    bool down_seen = false;
    for (const KeyEvent& e : events.items()) {
      if (e.virtual_key != c.virtual_key) continue;
      if (e.key_down) down_seen = true;
      EXPECT_EQ(e.extra_info, 0u) << c.key << ": another program's keys count as typed";
    }
    EXPECT_TRUE(down_seen) << c.key;
  }
  // Caps Lock was toggled on above; toggle it back for the tests that follow.
  xdotool({"key", "Caps_Lock"});
  hook.stop();
  events.clear();
  xdotool({"key", "a"});
  EXPECT_TRUE(events.items().empty()) << "nothing after stop";
  ASSERT_TRUE(hook.start([&](const KeyEvent& e) { events.add(e); })) << "starts again";
}

TEST(XRecordKeyboardHook, MarksTheKeysThisProcessInjected) {
  auto log = std::make_shared<InjectedKeyLog>();
  XRecordKeyboardHook hook(log);
  Inbox<KeyEvent> events;
  ASSERT_TRUE(hook.start([&](const KeyEvent& e) { events.add(e); }));
  Result<std::unique_ptr<XTestKeyInjector>> injector = XTestKeyInjector::open(log);
  ASSERT_TRUE(injector) << injector.error().message;
  const KeyInput inputs[] = {{.virtual_key = 123}, {.virtual_key = 123, .key_up = true}};  // F12
  ASSERT_EQ((*injector)->send_input(inputs), 2u);
  xdotool({"key", "F12"});
  ASSERT_TRUE(events.wait_for(4));
  std::vector<KeyEvent> seen = events.items();
  int tagged = 0, typed = 0;
  for (const KeyEvent& e : seen) {
    if (e.virtual_key != 123) continue;
    (e.extra_info == kInjectionTag ? tagged : typed)++;
  }
  EXPECT_EQ(tagged, 2);
  EXPECT_EQ(typed, 2);
}

struct Grabs {
  Inbox<std::pair<std::string, ShortcutState>> events;
  std::unique_ptr<X11GlobalShortcuts> shortcuts;
  Grabs() {
    auto opened = X11GlobalShortcuts::open([this](const std::string& s, ShortcutState state) {
      events.add({s, state});
    });
    if (opened) shortcuts = std::move(*opened);
  }
};

using Event = std::pair<std::string, ShortcutState>;

TEST(X11GlobalShortcuts, PressAndReleaseWhateverTheLockModifiers) {
  Grabs g;
  ASSERT_TRUE(g.shortcuts);
  ASSERT_TRUE(g.shortcuts->register_shortcut("Control+Alt+K"));
  EXPECT_TRUE(g.shortcuts->is_registered("ctrl+alt+k"));
  for (std::string lock : {"", "Num_Lock", "Caps_Lock"}) {
    if (!lock.empty()) xdotool({"key", lock});
    xdotool({"keydown", "ctrl+alt+k"});
    xdotool({"keyup", "k"});
    xdotool({"keyup", "ctrl+alt"});
    if (!lock.empty()) xdotool({"key", lock});
    ASSERT_TRUE(g.events.wait_for(2)) << lock;
    EXPECT_EQ(g.events.items(), (std::vector<Event>{{"Control+Alt+K", ShortcutState::kPressed},
                                                    {"Control+Alt+K", ShortcutState::kReleased}}))
        << lock;
    g.events.clear();
  }
  // Other modifiers are another combination.
  xdotool({"key", "ctrl+shift+alt+k"});
  xdotool({"key", "k"});
  EXPECT_TRUE(g.shortcuts->unregister_shortcut("Control+Alt+K"));
  xdotool({"key", "ctrl+alt+k"});
  EXPECT_FALSE(g.shortcuts->unregister_shortcut("Control+Alt+K"));
  EXPECT_TRUE(g.events.items().empty());
}

TEST(X11GlobalShortcuts, KeysTheSettingsPageRecords) {
  struct Case {
    std::string text, keys, reported;  // the recorded text, xdotool's keys, the event's text
  };
  const std::vector<Case> cases = {
      {"Control+Shift+?", "ctrl+shift+slash", "Control+Shift+Slash"},
      {"Control+Alt+Pause", "ctrl+alt+Pause", "Control+Alt+Pause"},
      {"Control+Alt+ContextMenu", "ctrl+alt+Menu", "Control+Alt+ContextMenu"},
  };
  Grabs g;
  ASSERT_TRUE(g.shortcuts);
  for (const Case& c : cases) {
    g.events.clear();
    ASSERT_TRUE(g.shortcuts->register_shortcut(c.text)) << c.text;
    xdotool({"key", c.keys});
    ASSERT_TRUE(g.events.wait_for(2)) << c.text;
    EXPECT_EQ(g.events.items(), (std::vector<Event>{{c.reported, ShortcutState::kPressed},
                                                    {c.reported, ShortcutState::kReleased}}))
        << c.text;
    EXPECT_TRUE(g.shortcuts->unregister_shortcut(c.text)) << c.text;
  }
}

// A held key reports one press and one release however long it repeats, and its repeats never
// reach another client that grabs the key with fewer modifiers, as a window manager grabs
// Alt+Space for its window menu, when a modifier is let go before the key.
TEST(X11GlobalShortcuts, AHeldKeyPressesOnceAndItsRepeatsStayOurs) {
  struct Case {
    std::string name;
    std::vector<std::string> first_up, then_up;  // before the repeats, and after them
  };
  const std::vector<Case> cases = {
      {"every key held to the end", {}, {"j", "ctrl+alt"}},
      {"Control let go first", {"ctrl"}, {"j", "alt"}},
  };
  // Its connection's end takes its grab along.
  std::unique_ptr<Display, void (*)(Display*)> owner(testing::open_test_display(),
                                                     &testing::close_test_display);
  ASSERT_NE(owner, nullptr);
  Display* other = owner.get();
  XGrabKey(other, XKeysymToKeycode(other, XK_j), Mod1Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  ASSERT_EQ(int{take_first_x_error(other)}, 0) << "Alt+J is grabbed elsewhere on the display";

  Grabs g;
  ASSERT_TRUE(g.shortcuts);
  ASSERT_TRUE(g.shortcuts->register_shortcut("Control+Alt+J"));
  for (const Case& c : cases) {
    g.events.clear();
    xdotool({"keydown", "ctrl+alt+j"});
    ASSERT_TRUE(g.events.wait_for(1)) << c.name;
    for (const std::string& keys : c.first_up) xdotool({"keyup", keys});
    std::this_thread::sleep_for(900ms);  // long enough for the server's auto-repeat to start
    for (const std::string& keys : c.then_up) xdotool({"keyup", keys});
    ASSERT_TRUE(g.events.wait_for(2)) << c.name;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(g.events.items(), (std::vector<Event>{{"Control+Alt+J", ShortcutState::kPressed},
                                                    {"Control+Alt+J", ShortcutState::kReleased}}))
        << c.name;
    EXPECT_FALSE(
        testing::wait_for_event(other, 100ms, [](XEvent& e) { return e.type == KeyPress; }))
        << c.name << ": the other client's Alt+J grab got a repeat";
  }
}

TEST(X11GlobalShortcuts, AGrabHeldElsewhereFailsTheRegistration) {
  Display* other = testing::open_test_display();
  ASSERT_NE(other, nullptr);
  const KeyCode f11 = XKeysymToKeycode(other, XK_F11);
  XGrabKey(other, f11, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  Grabs g;
  ASSERT_TRUE(g.shortcuts);
  Result<void> refused = g.shortcuts->register_shortcut("Control+Shift+F11");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Control+Shift+F11 is already taken by another application");
  EXPECT_FALSE(g.shortcuts->is_registered("Control+Shift+F11"));
  EXPECT_TRUE(g.shortcuts->register_shortcut("Control+Alt+F11")) << "the connection goes on";

  XUngrabKey(other, f11, ControlMask | ShiftMask, DefaultRootWindow(other));
  XSync(other, False);
  EXPECT_TRUE(g.shortcuts->register_shortcut("Control+Shift+F11"))
      << "the failed attempt left none of its lock-modifier grabs behind";
  testing::close_test_display(other);
}

TEST(X11GlobalShortcuts, ASharedShortcutStaysUntilItsLastRegistrationGoes) {
  Grabs g;
  ASSERT_TRUE(g.shortcuts);
  ASSERT_TRUE(g.shortcuts->register_shortcut("Super+F8"));
  ASSERT_TRUE(g.shortcuts->register_shortcut("Meta+F8"));
  ASSERT_TRUE(g.shortcuts->unregister_shortcut("Super+F8"));
  xdotool({"key", "super+F8"});
  ASSERT_TRUE(g.events.wait_for(2));
  EXPECT_EQ(g.events.items().front(), (Event{"Super+F8", ShortcutState::kPressed}));
  EXPECT_FALSE(g.shortcuts->register_shortcut("Super+NoSuchKey"));
}

// The application's hotkey side on the real X11 backends, with a dictation session behind it.
struct DesktopApp {
  app::testing::AppFixture app;
  std::shared_ptr<InjectedKeyLog> injected = std::make_shared<InjectedKeyLog>();
  XRecordKeyboardHook record{injected};
  TappedHook hook{record};
  fake::FakeForegroundWindow foreground;
  fake::FakeMediaSessions media;
  fake::FakeSoundPlayer sound;
  fake::FakeClipboard clipboard;
  dictation::CuePlayer cues{app.core->sound_effects, sound};
  app::HotkeyServices hotkeys{*app.core, hook};
  dictation::StandInNeighbours stand_ins{*app.shell, clipboard};
  app::HotkeyNeighbours hotkey_neighbours{hotkeys, foreground};
  std::unique_ptr<dictation::DictationSession> session;
  std::unique_ptr<app::SessionControl> control;
  std::unique_ptr<X11GlobalShortcuts> grabs;

  class NullCapture : public dictation::CaptureHandle {
   public:
    void stop() override {}
  };

  DesktopApp() {
    dictation::DictationNeighbours neighbours(stand_ins);
    neighbours.start_capture = [](dictation::CaptureRequest) {
      return std::make_unique<NullCapture>();
    };
    hotkey_neighbours.plug_into(neighbours);
    session = std::make_unique<dictation::DictationSession>(
        *app.core, *app.shell, dictation::DictationDevices{media, cues}, std::move(neighbours));
    control = std::make_unique<app::SessionControl>(*session);
    app::install_app_modules(*app.core, {.dictation = control.get(), .hotkeys = &hotkeys});
    app::connect_dictation_session(hotkeys, *session, *app.shell, {});
  }
  ~DesktopApp() {
    grabs.reset();
    session.reset();
  }

  // Setup on the fake shell, then the hotkeys moved onto the X11 grabs through the settings
  // handler, as when the user sets them.
  void start(const std::string& dictation) {
    ASSERT_TRUE(app::setup_app(*app.core, *app.shell));
    auto opened = X11GlobalShortcuts::open([this](const std::string& s, ShortcutState state) {
      app.core->modules.hotkeys->on_global_shortcut(s, state);
    });
    ASSERT_TRUE(opened) << opened.error().message;
    grabs = std::move(*opened);
    hotkeys.attach(*app.shell, grabs.get());
    for (auto [key, text] : std::vector<std::pair<std::string, std::string>>{
             {"hotkey", dictation},
             {"commandHotkey", "Control+Alt+Shift+Space"},
             {"translateHotkey", "Control+Shift+Space"}}) {
      app.shell->page_emit("setting-changed",
                           R"({"key":")" + key + R"(","value":")" + text + R"("})");
    }
  }
  bool recording() const { return session->is_dictation_recording(); }
  bool becomes_recording(bool want) {
    return wait_until([&] { return recording() == want; }, kHotkeysX11Deadline);
  }
  // Types a key nobody binds and waits until the hook and its event loop have handled it, so
  // every key sent before it has been seen.
  void sync_keys() {
    xdotool({"key", "End"});
    ASSERT_TRUE(wait_until([&] { return hook.saw(35, false); }, kHotkeysX11Deadline));
    hook.seen.clear();
    hotkeys.modifiers.drain();
  }
};

TEST(DesktopHotkeys, DefaultHotkeysStartAndEndSessions) {
  DesktopApp d;
  d.start("Control+Alt+Space");
  struct Case {
    std::string shortcut, keys, modifiers;  // the hotkey, then xdotool's spelling of it
    bool command, translate;
  };
  const std::vector<Case> cases = {
      {"Control+Alt+Space", "ctrl+alt+space", "ctrl+alt", false, false},
      {"Control+Alt+Shift+Space", "ctrl+alt+shift+space", "ctrl+alt+shift", true, false},
      {"Control+Shift+Space", "ctrl+shift+space", "ctrl+shift", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(d.grabs->is_registered(c.shortcut)) << c.shortcut;
    xdotool({"keydown", c.keys});
    ASSERT_TRUE(d.becomes_recording(true)) << c.shortcut;
    // The session is marked recording before its kind is set, so the kind may still be the
    // previous session's for a moment.
    EXPECT_TRUE(wait_until(
        [&] {
          return d.session->session_is_command() == c.command &&
                 d.session->session_is_translate() == c.translate;
        },
        kHotkeysX11Deadline))
        << c.shortcut << ": command " << d.session->session_is_command() << ", translate "
        << d.session->session_is_translate();
    xdotool({"keyup", "space"});
    ASSERT_TRUE(d.becomes_recording(false)) << c.shortcut;
    xdotool({"keyup", c.modifiers});
  }
  EXPECT_EQ(d.app.shell->emitted("start-recording").size(), cases.size());
}

TEST(DesktopHotkeys, AHotkeyHeldByAnotherApplicationFallsBackToTheDefault) {
  Display* other = testing::open_test_display();
  ASSERT_NE(other, nullptr);
  const KeyCode d_key = XKeysymToKeycode(other, XK_d);
  XGrabKey(other, d_key, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  DesktopApp d;
  ScopedLogCapture capture;
  d.start("Control+Alt+D");
  EXPECT_EQ(d.hotkeys.roles.dictation_registration().text, "Control+Alt+Space");
  EXPECT_FALSE(d.grabs->is_registered("Control+Alt+D"));
  EXPECT_TRUE(d.grabs->is_registered("Control+Alt+Space"));
  const std::vector<std::string> lines = capture.texts();
  for (const std::string& line :
       {std::string("[Settings] Failed to register hotkey Control+Alt+D: Control+Alt+D is already "
                    "taken by another application"),
        std::string("[Settings] Hotkey update failed; falling back to Control+Alt+Space")}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << line << "\n"
        << ::testing::PrintToString(lines);
  }

  xdotool({"keydown", "ctrl+alt+space"});
  ASSERT_TRUE(d.becomes_recording(true));
  xdotool({"keyup", "space"});
  ASSERT_TRUE(d.becomes_recording(false));
  xdotool({"keyup", "ctrl+alt"});

  XUngrabKey(other, d_key, ControlMask | Mod1Mask, DefaultRootWindow(other));
  testing::close_test_display(other);
}

TEST(DesktopHotkeys, ModifierOnlyHotkeyAndAnInjectedPaste) {
  DesktopApp d;
  d.start("ControlRight+ShiftRight");
  EXPECT_FALSE(d.grabs->is_registered("Control+Alt+Space"));
  xdotool({"keydown", "Control_R"});
  xdotool({"keydown", "Shift_R"});
  ASSERT_TRUE(d.becomes_recording(true));
  d.sync_keys();
  const hotkeys::HeldModifiers held = d.hotkeys.modifiers.held_modifiers();

  // The paste the application itself injects releases and presses the held keys around Ctrl+V.
  Result<std::unique_ptr<XTestKeyInjector>> injector = XTestKeyInjector::open(d.injected);
  ASSERT_TRUE(injector) << injector.error().message;
  Result<std::string> sent = send_ctrl_shortcut(**injector, 86);
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, "SendInput");
  d.sync_keys();
  EXPECT_EQ(d.hotkeys.modifiers.held_modifiers(), held);
  EXPECT_TRUE(d.recording());
  EXPECT_TRUE(d.app.shell->emitted("modifier-hotkey-released").empty());

  xdotool({"keyup", "Shift_R"});
  ASSERT_TRUE(d.becomes_recording(false));
  xdotool({"keyup", "Control_R"});
  d.sync_keys();
  EXPECT_EQ(d.app.shell->emitted("modifier-hotkey-pressed").size(), 1u);
  EXPECT_EQ(d.app.shell->emitted("modifier-hotkey-released").size(), 1u);
}

TEST(DesktopHotkeys, EscapeResetsOnceWhileInteractive) {
  DesktopApp d;
  d.start("Control+Alt+Space");
  d.hotkeys.modifiers.set_escape_armed(true);
  xdotool({"key", "Escape"});
  xdotool({"key", "Escape"});
  d.sync_keys();
  ASSERT_EQ(d.app.shell->emitted("overlay-panic-reset").size(), 1u);
  EXPECT_EQ(d.app.shell->emitted("overlay-panic-reset")[0].payload, R"({"epoch":1})");
}

}  // namespace
}  // namespace sondrel::platform::linux_desktop
