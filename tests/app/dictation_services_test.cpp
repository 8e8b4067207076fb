#include "app/dictation_services.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account_gate/gate_test_support.hpp"
#include "app/app_commands.hpp"
#include "app/fake_dictation_platform.hpp"
#include "app/setup.hpp"
#include "app_fixture.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "offline/engine_status.hpp"
#include "platform/fake/fake_platform.hpp"
#include "recent_history/recent_history.hpp"
#include "support/peer_fixture.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using platform::fake::FakeAudioDevice;
using shell::ShortcutState;

// Generous real-time bounds against hangs.
constexpr auto kDictationServicesDeadline = std::chrono::seconds(30);
constexpr std::string_view kDictationShortcut = "Control+Alt+Space";
const std::string kSpoken = "hello wired world";
const std::string kCleaned = "Hello, wired world.";

Json send(Json message) { return Json{{"send", std::move(message)}}; }

// The speech peer (with the api peer on its port) that hears the audio, answers the final
// commit with `kSpoken`, and a cleanup that returns `kCleaned`.
Json peer_script() {
  Json cleanup_reply = {{"text", kCleaned}, {"provider", "peer"}, {"model", "scripted"}};
  return {
      {"api",
       {{"capabilities", {"cap-1"}},
        {"routes",
         {{{"method", "POST"},
           {"path", "/v1/dictation/cleanup"},
           {"replies", {{{"status", 200}, {"body", cleanup_reply.dump()}}}}}}}}},
      {"connections",
       {{{"steps",
          {send({{"message_type", "session_started"}, {"session_id", "s-1"}}),
           {{"wait", "audio"}},
           {{"wait", "commit"}},
           send({{"message_type", "committed_transcript"}, {"text", kSpoken}})}}}}},
  };
}

// 10 ms of a 440 Hz tone at 48 kHz, mono.
std::vector<float> tone_block(size_t index) {
  std::vector<float> block(480);
  for (size_t i = 0; i < block.size(); ++i) {
    double t = static_cast<double>(index * block.size() + i) / 48000.0;
    block[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * t));
  }
  return block;
}

// A fresh folder for the application data, removed afterwards.
struct DataFolder {
  std::filesystem::path path;
  DataFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sondrel-wired-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~DataFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// The application as main builds it, on the fake shell and the fake platform, against a peer:
// the hotkey side, then the dictation services plugged into the core and attached by setup.
// Declared so that the dictation objects go before the hotkeys, the shell and the core.
struct WiredApp {
  DataFolder data;
  testing::AppFixture app{"/nonexistent-sondrel-cwd", std::make_shared<RealClock>()};
  platform::fake::FakePlatform platform;
  HotkeyServices hotkeys{*app.core, platform.keyboard_hook};
  DictationServices dictation{*app.core, hotkeys, testing::fake_dictation_platform(platform)};

  WiredApp(const std::string& http_base, const std::string& ws_base) {
    app.env["XDG_DATA_HOME"] = data.path.string();
    app.env["SONDREL_API_URL"] = http_base;
    app.env["SONDREL_SPEECH_URL"] = ws_base;
    install_app_modules(*app.core, {.shell_services = &dictation,
                                    .dictation = &dictation,
                                    .dictation_reset = &dictation,
                                    .recent_history = &dictation,
                                    .hotkeys = &hotkeys});
    app.core->account_gate->update_account_gate(
        account_gate::gate_testing::native_config("user-1", "cap-1", http_base));
  }

  // The gate's background prewarm must end before the runtime does.
  ~WiredApp() {
    dictation.detach();
    sondrel::testing::wait_until(
        [this] { return app.core->account_gate->prewarm_generation() == 0; },
        kDictationServicesDeadline);
  }

  shell::fake::FakeGlobalShortcuts& shortcuts() { return *app.shell->fake_global_shortcuts(); }
  std::filesystem::path history_file() const {
    return data.path / "com.kavrint.sondrel" / "recent.jsonl";
  }
};

class DictationServicesTest : public sondrel::testing::PeerFixture {};

TEST_F(DictationServicesTest, HotkeyPressToPasteRunsThroughTheWiredObjects) {
  ASSERT_NO_FATAL_FAILURE(start_peer("speech", peer_script()));
  WiredApp w(peer_http_url(), peer_ws_url());
  ASSERT_EQ(w.dictation.session(), nullptr) << "nothing is built before setup";
  ASSERT_TRUE(setup_app(*w.app.core, *w.app.shell));
  ASSERT_NE(w.dictation.session(), nullptr);

  platform::ClipboardContents original{.text = "before the dictation",
                                       .html = std::string("<b>before</b>")};
  w.platform.clipboard.copy_from_other_app(original);
  std::shared_ptr<FakeAudioDevice> mic = w.platform.audio_host.add_input("Desk Mic");

  ASSERT_TRUE(w.shortcuts().deliver(std::string(kDictationShortcut), ShortcutState::kPressed));
  ASSERT_TRUE(w.dictation.session()->is_dictation_recording());
  ASSERT_TRUE(sondrel::testing::wait_until([&] { return mic->playing_streams() == 1; },
                                           kDictationServicesDeadline))
      << "the capture thread opens the microphone";
  for (size_t i = 0; i < 50; ++i) {
    std::vector<float> block = tone_block(i);
    mic->feed(std::span<const float>(block));
  }
  // The peer waits for audio before it expects the commit; let what was fed reach it.
  ASSERT_TRUE(sondrel::testing::wait_until(
      [&] { return !w.app.shell->emitted("stream-ready").empty(); }, kDictationServicesDeadline));
  ASSERT_TRUE(w.shortcuts().deliver(std::string(kDictationShortcut), ShortcutState::kReleased));

  auto restored = [&] {
    Result<platform::ClipboardContents> now = w.platform.clipboard.read();
    return now && now->text == original.text && !w.platform.clipboard.writes().empty() &&
           !w.platform.clipboard.restores().empty();
  };
  ASSERT_TRUE(sondrel::testing::wait_until(restored, kDictationServicesDeadline))
      << "the paste wrote its text and gave the user's clipboard back";

  std::vector<platform::ClipboardContents> writes = w.platform.clipboard.writes();
  EXPECT_EQ(writes.front().text, kCleaned) << "the cleaned text, not the raw transcript";
  Result<platform::ClipboardContents> now = w.platform.clipboard.read();
  EXPECT_EQ(now->html, original.html);

  bool ctrl_v = false;
  for (const auto& batch : w.platform.key_injector.batches()) {
    for (const platform::KeyInput& key : batch) {
      ctrl_v = ctrl_v || (key.virtual_key == dictation::PasteWorker::kVirtualKeyV && !key.key_up);
    }
  }
  EXPECT_TRUE(ctrl_v) << "Ctrl+V went to the focused application";

  // The cleanup got what the speech peer committed.
  std::vector<Json> cleanups =
      account_gate::gate_testing::requests_to(recorded_requests(), "/v1/dictation/cleanup");
  ASSERT_EQ(cleanups.size(), 1u);
  EXPECT_EQ(Json::parse(cleanups[0]["body"].get<std::string>())["transcript"], kSpoken);

  w.dictation.history()->wait_for_writers();
  std::vector<bridge::Record> records = recent_history::read_recent_records(w.history_file());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, kCleaned);
  EXPECT_TRUE(records[0].pasted);
  EXPECT_EQ(records[0].owner, "user-1");
  EXPECT_EQ(w.app.shell->emitted("dictation-pasted").size(), 1u);
}

// Stopping the local engine (an idle unload, a meeting's start) right after an online dictation
// was released must not drop its paste.
TEST_F(DictationServicesTest, AnEngineStopLeavesAnOnlineDictationBeingFinishedAlone) {
  ASSERT_NO_FATAL_FAILURE(start_peer("speech", peer_script()));
  WiredApp w(peer_http_url(), peer_ws_url());
  ASSERT_TRUE(setup_app(*w.app.core, *w.app.shell));
  w.platform.clipboard.copy_from_other_app({.text = "before"});
  std::shared_ptr<FakeAudioDevice> mic = w.platform.audio_host.add_input("Desk Mic");
  ASSERT_TRUE(w.shortcuts().deliver(std::string(kDictationShortcut), ShortcutState::kPressed));
  ASSERT_TRUE(sondrel::testing::wait_until([&] { return mic->playing_streams() == 1; },
                                           kDictationServicesDeadline));
  for (size_t i = 0; i < 50; ++i) {
    std::vector<float> block = tone_block(i);
    mic->feed(std::span<const float>(block));
  }
  ASSERT_TRUE(sondrel::testing::wait_until(
      [&] { return !w.app.shell->emitted("stream-ready").empty(); }, kDictationServicesDeadline));
  const uint64_t epoch = w.dictation.session()->reset_epoch();
  ASSERT_TRUE(w.shortcuts().deliver(std::string(kDictationShortcut), ShortcutState::kReleased));

  Result<void> stopped = sondrel::testing::run_task(
      w.app.core->runtime, offline::stop_local_engine(*w.app.core->offline, *w.app.shell));
  EXPECT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(w.dictation.session()->reset_epoch(), epoch);

  ASSERT_TRUE(sondrel::testing::wait_until(
      [&] { return !w.app.shell->emitted("dictation-pasted").empty(); },
      kDictationServicesDeadline));
  std::vector<platform::ClipboardContents> writes = w.platform.clipboard.writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front().text, kCleaned);
}

// A local dictation still recording ends with the engine: nothing of it is pasted.
TEST(DictationServices, AnEngineStopCancelsARecordingLocalDictation) {
  DataFolder data;
  testing::AppFixture app{"/nonexistent-sondrel-cwd", std::make_shared<RealClock>()};
  app.env["XDG_DATA_HOME"] = data.path.string();
  platform::fake::FakePlatform platform;
  HotkeyServices hotkeys{*app.core, platform.keyboard_hook};
  DictationServices dictation{*app.core, hotkeys, testing::fake_dictation_platform(platform)};
  install_app_modules(*app.core, {.shell_services = &dictation,
                                  .dictation = &dictation,
                                  .dictation_reset = &dictation,
                                  .recent_history = &dictation});
  app.core->modules.shell_services->attach_shell_services(*app.shell);
  account_gate::AccountGateConfig config =
      account_gate::gate_testing::native_config("user-1", "cap-1", "http://127.0.0.1:9");
  app.core->account_gate->update_account_gate(config);
  {
    auto state = app.core->offline->lock_state();
    state->owner = "user-1";
    state->phase = "ready";
    state->dictation = true;
  }
  app.core->modules.dictation->handle_hotkey_press(HotkeyRole::kDictation);
  dictation::DictationSession& session = *dictation.session();
  const uint64_t sid = session.session_id();
  ASSERT_TRUE(session.is_local_session(sid));
  ASSERT_TRUE(session.is_dictation_recording());
  const uint64_t epoch = session.reset_epoch();

  Result<void> stopped = sondrel::testing::run_task(
      app.core->runtime, offline::stop_local_engine(*app.core->offline, *app.shell));
  EXPECT_TRUE(stopped) << stopped.error().message;
  EXPECT_FALSE(session.is_dictation_recording());
  EXPECT_EQ(session.reset_epoch(), epoch + 1);
  EXPECT_EQ(app.shell->emitted("paste-complete").size(), 1u);
  EXPECT_TRUE(platform.clipboard.writes().empty());
  EXPECT_EQ(app.core->offline->lock_state()->phase, "off");
  dictation.detach();
  sondrel::testing::wait_until([&] { return app.core->account_gate->prewarm_generation() == 0; },
                               kDictationServicesDeadline);
}

TEST(DictationServices, EntriesDoNothingOnceDetached) {
  testing::AppFixture app{"/nonexistent-sondrel-cwd", std::make_shared<RealClock>()};
  platform::fake::FakePlatform platform;
  HotkeyServices hotkeys{*app.core, platform.keyboard_hook};
  DictationServices dictation{*app.core, hotkeys, testing::fake_dictation_platform(platform)};
  install_app_modules(
      *app.core,
      {.shell_services = &dictation, .dictation = &dictation, .recent_history = &dictation});
  app.core->modules.dictation->handle_hotkey_press(
      HotkeyRole::kDictation);  // before setup: no session
  EXPECT_TRUE(app.shell->emitted("start-recording").empty());

  app.core->modules.shell_services->attach_shell_services(*app.shell);
  app.core->modules.dictation->handle_hotkey_press(HotkeyRole::kDictation);
  EXPECT_EQ(app.shell->emitted("start-recording").size(), 1u);
  app.core->modules.dictation->on_hotkey_released();

  auto call = [&](std::string command, std::string args) {
    shell::CommandRequest request;
    request.command = std::move(command);
    request.json_args = std::move(args);
    request.shell = app.shell.get();
    std::optional<shell::CommandRequest::Reply> reply;
    request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
    EXPECT_TRUE(app.core->commands.dispatch(request));
    return reply ? (reply->ok ? "ok " : "error ") + reply->json : std::string("no reply");
  };
  EXPECT_EQ(call("recent_list", "{}"), "ok []");

  app.core->modules.shell_services->detach_shell_services();
  EXPECT_EQ(dictation.session(), nullptr);
  app.core->modules.dictation->handle_hotkey_press(HotkeyRole::kDictation);
  EXPECT_EQ(app.shell->emitted("start-recording").size(), 1u);
  // The commands outlive what they reach: they refuse instead of touching freed objects.
  EXPECT_EQ(call("recent_list", "{}"), R"(error "Recent history is not available")");
  EXPECT_EQ(call("copy_speech_recovery", R"({"sessionId":1})"),
            R"(error "Dictation is not running")");
}

// A transcript kept for copying belongs to the account that spoke it: signing out (or another
// account signing in) drops it before the next account can copy it.
TEST(DictationServices, AnAccountChangeDropsTheKeptRecoveryText) {
  for (const char* command : {"clear_account_gate", "update_account_gate"}) {
    SCOPED_TRACE(command);
    testing::AppFixture app{"/nonexistent-sondrel-cwd", std::make_shared<RealClock>()};
    platform::fake::FakePlatform platform;
    HotkeyServices hotkeys{*app.core, platform.keyboard_hook};
    DictationServices dictation{*app.core, hotkeys, testing::fake_dictation_platform(platform)};
    install_app_modules(*app.core, {.shell_services = &dictation,
                                    .dictation = &dictation,
                                    .session_caches = &dictation,
                                    .recent_history = &dictation});
    register_app_commands(*app.core);
    app.core->modules.shell_services->attach_shell_services(*app.shell);
    app.core->modules.dictation->handle_hotkey_press(HotkeyRole::kDictation);
    const uint64_t session = dictation.session()->session_id();
    dictation.session()->save_speech_recovery(session, "Couldn't paste", "copy", "kept words",
                                              "dictation", "Paste failed");
    ASSERT_TRUE(dictation.session()->copy_speech_recovery(session));

    shell::CommandRequest request;
    request.command = command;
    request.json_args =
        std::string(command) == "clear_account_gate" ? "{}" : R"({"config":{"userId":"user-2"}})";
    request.shell = app.shell.get();
    std::optional<shell::CommandRequest::Reply> reply;
    request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
    ASSERT_TRUE(app.core->commands.dispatch(request));
    ASSERT_TRUE(sondrel::testing::wait_until([&] { return reply.has_value(); },
                                             kDictationServicesDeadline));
    EXPECT_TRUE(reply->ok) << reply->json;

    Result<void> copied = dictation.session()->copy_speech_recovery(session);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message, "That text is no longer available.");
    app.core->modules.dictation->on_hotkey_released();
    dictation.detach();
  }
}

TEST(DictationServices, AWakeResetsTheOverlayAndRebuildsItOnTheUiThread) {
  testing::AppFixture app{"/nonexistent-sondrel-cwd", std::make_shared<RealClock>()};
  platform::fake::FakePlatform platform;
  HotkeyServices hotkeys{*app.core, platform.keyboard_hook};
  DictationServices dictation{*app.core, hotkeys, testing::fake_dictation_platform(platform)};
  install_app_modules(
      *app.core,
      {.shell_services = &dictation, .dictation = &dictation, .recent_history = &dictation});
  std::vector<std::string> repairs;
  dictation.set_overlay_repair({
      .reset_interaction = [&](shell::Shell&) { repairs.push_back("reset"); },
      .rebuild_window = [&](shell::Shell&) { repairs.push_back("rebuild"); },
  });
  app.core->modules.shell_services->attach_shell_services(*app.shell);

  app.core->modules.dictation->handle_system_wake();
  EXPECT_EQ(repairs, std::vector<std::string>{"reset"}) << "the rebuild is only posted";
  app.shell->run_until_idle();
  EXPECT_EQ(repairs, (std::vector<std::string>{"reset", "rebuild"}));
  app.core->modules.shell_services->detach_shell_services();
}

// The web UI arms the process's follow-up slot through its command; the overlay's panic reset
// clears it the way "clear_follow_up" does, line included.
TEST(DictationServices, ThePanicResetClearsTheArmedFollowUp) {
  testing::AppFixture app{"/nonexistent-sondrel-cwd", std::make_shared<RealClock>()};
  platform::fake::FakePlatform platform;
  HotkeyServices hotkeys{*app.core, platform.keyboard_hook};
  DictationServices dictation{*app.core, hotkeys, testing::fake_dictation_platform(platform)};
  install_app_modules(
      *app.core,
      {.shell_services = &dictation, .dictation = &dictation, .recent_history = &dictation});
  register_app_commands(*app.core);
  app.core->modules.shell_services->attach_shell_services(*app.shell);

  shell::CommandRequest request;
  request.command = "arm_follow_up";
  request.json_args = R"({"turns":[["user","q"],["assistant","a"]]})";
  request.shell = app.shell.get();
  std::optional<shell::CommandRequest::Reply> reply;
  request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
  ASSERT_TRUE(app.core->commands.dispatch(request));
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "no reply");
  ASSERT_TRUE(app.core->follow_up.armed());

  ScopedLogCapture log;
  hotkeys.panic_reset_overlay();
  EXPECT_FALSE(app.core->follow_up.armed());
  EXPECT_EQ(app.core->follow_up.armed_turns(), std::nullopt);
  std::vector<std::string> texts = log.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "[FollowUp] Cleared"), texts.end());
  app.core->modules.shell_services->detach_shell_services();
}

}  // namespace
}  // namespace sondrel::app
