#include "app/hotkey_services.hpp"

#include <gtest/gtest.h>

#include "app/dictation_services.hpp"
#include "app/setup.hpp"
#include "app_fixture.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_foreground_window.hpp"
#include "platform/fake/fake_keyboard_hook.hpp"
#include "platform/fake/fake_media_sessions.hpp"
#include "platform/fake/fake_sound_player.hpp"
#include "support/subprocess.hpp"

namespace sondrel::app {
namespace {

using namespace std::chrono_literals;
using shell::ShortcutState;

class NullCapture : public dictation::CaptureHandle {
 public:
  void stop() override {}
};

// The application's start-up on the fake shell with the real hotkey side and a dictation
// session behind it.
struct HotkeyApp {
  testing::AppFixture app;
  platform::fake::FakeKeyboardHook keyboard;
  platform::fake::FakeForegroundWindow foreground;
  platform::fake::FakeMediaSessions media;
  platform::fake::FakeSoundPlayer sound;
  platform::fake::FakeClipboard clipboard;
  dictation::CuePlayer cues{app.core->sound_effects, sound};
  HotkeyServices hotkeys{*app.core, keyboard};
  std::atomic<int> follow_ups_cleared{0};
  std::unique_ptr<dictation::DictationSession> session;
  std::unique_ptr<SessionControl> control;

  HotkeyApp() {
    dictation::DictationHooks hooks = dictation::stand_in_dictation_hooks(*app.shell, clipboard);
    hooks.start_capture = [](dictation::CaptureRequest) { return std::make_unique<NullCapture>(); };
    install_hotkey_hooks(hooks, hotkeys, foreground);
    session = std::make_unique<dictation::DictationSession>(
        *app.core, *app.shell, dictation::DictationDevices{media, cues}, std::move(hooks));
    control = std::make_unique<SessionControl>(*session);
    install_app_modules(*app.core, {.dictation = control.get(), .hotkeys = &hotkeys});
    register_hotkey_commands(app.core->commands, hotkeys);
    connect_dictation_session(hotkeys, *session, *app.shell, [this] { ++follow_ups_cleared; });
  }
  ~HotkeyApp() { session.reset(); }

  void start() { ASSERT_TRUE(setup_app(*app.core, *app.shell)); }
  shell::fake::FakeGlobalShortcuts& shortcuts() { return *app.shell->fake_global_shortcuts(); }
  bool recording() const { return session->is_dictation_recording(); }
  void keys(const std::vector<std::pair<uint16_t, bool>>& events) {
    for (auto [vk, down] : events) keyboard.push({.virtual_key = vk, .key_down = down});
    keyboard.drain();
    hotkeys.modifiers.drain();
  }
  size_t count(std::string_view event) const { return app.shell->emitted(event).size(); }
  shell::CommandRequest::Reply call(std::string command, std::string args,
                                    std::string window = "main") {
    shell::CommandRequest request;
    request.command = std::move(command);
    request.json_args = std::move(args);
    request.window_label = std::move(window);
    request.shell = app.shell.get();
    std::optional<shell::CommandRequest::Reply> reply;
    request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
    EXPECT_TRUE(app.core->commands.dispatch(request)) << request.command;
    return reply.value_or(shell::CommandRequest::Reply{false, "no reply"});
  }
};

TEST(HotkeyServices, DefaultHotkeysStartAndEndSessions) {
  HotkeyApp h;
  h.start();
  EXPECT_EQ(h.shortcuts().registered(),
            (std::set<std::string>{"Control+Alt+Space", "Control+Alt+Shift+Space",
                                   "Control+Shift+Space"}));
  struct Case {
    std::string shortcut;
    bool command, translate;
  };
  for (const Case& c : std::vector<Case>{{"Control+Alt+Space", false, false},
                                         {"Control+Alt+Shift+Space", true, false}}) {
    ASSERT_TRUE(h.shortcuts().deliver(c.shortcut, ShortcutState::kPressed));
    EXPECT_TRUE(h.recording()) << c.shortcut;
    EXPECT_EQ(h.session->session_is_command(), c.command) << c.shortcut;
    ASSERT_TRUE(h.shortcuts().deliver(c.shortcut, ShortcutState::kReleased));
    EXPECT_FALSE(h.recording()) << c.shortcut;
  }
  EXPECT_EQ(h.count("start-recording"), 2u);
  EXPECT_EQ(h.count("stop-and-process"), 2u);
}

TEST(HotkeyServices, SettingsChangesReregister) {
  HotkeyApp h;
  h.app.settings().set("hotkey", "ControlLeft+Shift");
  h.start();
  EXPECT_FALSE(h.shortcuts().is_registered("Control+Alt+Space"));
  h.keys({{162, true}, {161, true}});
  EXPECT_TRUE(h.recording()) << "the modifier-only hotkey through its event and listener";
  h.keys({{161, false}});
  EXPECT_FALSE(h.recording());

  h.app.shell->page_emit("setting-changed", R"({"key":"hotkey","value":"Control+Alt+D"})");
  EXPECT_TRUE(h.shortcuts().is_registered("Control+Alt+D"));
  h.keys({{162, true}, {161, true}});
  EXPECT_FALSE(h.recording()) << "the modifier binding is gone";
  h.keys({{162, false}, {161, false}});

  h.app.shell->page_emit("setting-changed", R"({"key":"commandHotkey","value":"Control+Alt+D"})");
  EXPECT_EQ(h.hotkeys.roles.role_registration(HotkeyRole::kCommand)->text,
            "Control+Alt+Shift+Space")
      << "a collision falls back to the default";
  h.app.shell->page_emit("setting-changed", R"({"key":"translateHotkey","value":12})");
  EXPECT_EQ(h.hotkeys.roles.role_registration(HotkeyRole::kTranslate)->text, "Control+Shift+Space");
}

TEST(HotkeyServices, EscapeResetsTheOverlayOnceWhileInteractive) {
  HotkeyApp h;
  h.start();
  h.hotkeys.modifiers.set_escape_armed(true);
  h.keys({{27, true}, {27, false}, {27, true}});
  ASSERT_EQ(h.count("overlay-panic-reset"), 1u);
  EXPECT_EQ(h.app.shell->emitted("overlay-panic-reset")[0].payload, R"({"epoch":1})");
  EXPECT_EQ(h.session->reset_epoch(), 1u);
  EXPECT_EQ(h.follow_ups_cleared.load(), 1);

  shell::CommandRequest::Reply reply = h.call("panic_reset_overlay", "{}");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(h.app.shell->emitted("overlay-panic-reset").back().payload, R"({"epoch":2})");
}

TEST(HotkeyServices, Commands) {
  HotkeyApp h;
  h.start();
  struct Case {
    std::string command, args, window;
    bool ok;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"detect_hotkey_conflicts", R"({"hotkeys":["Control+Alt+Space","control+x"]})", "main", true,
       "[null,null]"},
      {"detect_hotkey_conflicts", R"({"hotkeys":[]})", "main", true, "[]"},
      {"handle_focused_window_hotkey", R"({"role":"dictation","pressed":true})", "visualizer",
       false, R"("focused hotkey events are only accepted from the main window")"},
      {"handle_focused_window_hotkey", R"({"role":"Dictation","pressed":true})", "main", false,
       R"("unknown focused hotkey role: Dictation")"},
      {"handle_focused_window_hotkey", R"({"role":"dictation","pressed":true})", "main", true,
       "null"},
  };
  for (const Case& c : cases) {
    shell::CommandRequest::Reply reply = h.call(c.command, c.args, c.window);
    EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(reply.json, c.reply) << c.command << " " << c.args;
  }
  EXPECT_TRUE(h.recording());
}

TEST(HotkeyServices, ForegroundNameAndVisualizerFrames) {
  HotkeyApp h;
  h.start();
  h.foreground.set_app({"firefox-esr", "Firefox ESR", "Inbox - Gmail"});
  ASSERT_TRUE(h.shortcuts().deliver("Control+Alt+Space", ShortcutState::kPressed));
  const uint64_t sid = h.session->session_id();
  EXPECT_EQ(h.hotkeys.session_app_name.session_app_name(sid), "Gmail");

  audio_visualizer::LastFrameTime last;
  last.at = h.app.clock->steady_now() - 1s;
  std::vector<float> samples(2048, 0.0f);
  dictation::LevelBlock block{.samples = samples,
                              .channels = 1,
                              .sample_rate = 16000,
                              .session_id = sid,
                              .last_frame = last};
  EXPECT_TRUE(h.hotkeys.visualizer_frame(block));
  ASSERT_EQ(h.count("audio-visualizer-frame"), 1u);
  EXPECT_EQ(h.app.shell->emitted("audio-visualizer-frame")[0].payload.rfind(
                "{\"sessionId\":" + std::to_string(sid) + ",\"level\":0.0,", 0),
            0u);
}

}  // namespace
}  // namespace sondrel::app
