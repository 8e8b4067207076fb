#include "dictation/finishing_pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "account_gate/gate_test_support.hpp"
#include "app/app_fixture.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "dictation_style/cloud_cleanup.hpp"
#include "offline/engine.hpp"
#include "platform/fake/fake_platform.hpp"
#include "support/peer_fixture.hpp"
#include "support/subprocess.hpp"

namespace sondrel::dictation {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using recent_history::Record;
using sondrel::testing::wait_until;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kFinishingPipelineDeadline = 10s;  // against hangs only
constexpr std::string_view kCleanupPath = "/v1/dictation/cleanup";

const platform::ClipboardContents kUsersClipboard = {.text = "user text",
                                                     .html = "Version:1.0\r\n<b>user</b>"};

// A dictation session wired to the real pipeline, paste worker and history on the fake platform,
// with the cloud cleanup going to the test's api peer. Time is a manual clock.
struct Pipeline : CommandMode, SessionApps {
  app::testing::AppFixture app;
  platform::fake::FakePlatform platform;
  CuePlayer cues{app.core->sound_effects, platform.sound_player};
  StandInNeighbours stand_ins{*app.shell, platform.clipboard};
  fs::path dir;
  uint64_t finalize_timeout_ms = 3000;
  std::optional<CapturedSelection> selection;  // what a command press captures
  std::unique_ptr<PasteWorker> paste;
  std::unique_ptr<recent_history::RecentHistory> history;
  std::unique_ptr<FinishingPipeline> pipeline;
  std::unique_ptr<PipelineFinishing> finishing;
  std::unique_ptr<DictationSession> session;

  explicit Pipeline(const std::string& api_url) {
    std::string pattern = (fs::temp_directory_path() / "sondrel-pipeline-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    app.env["XDG_DATA_HOME"] = dir.string();
    app.core->account_gate->update_account_gate(
        account_gate::gate_testing::native_config("user-1", "cap-1", api_url));
    app.settings().set("dictationStylePreferences", {{"autoCleanup", "high"}});
    app.settings().set("spokenSnippets",
                       Json::parse(R"([{"trigger":"my sig","expansion":"Best, Ann"}])"));
    platform.foreground_window.set_app({"notes", "Notes", "Shopping"});
    platform.clipboard.copy_from_other_app(kUsersClipboard);

    paste = std::make_unique<PasteWorker>(PasteServices{
        .clipboard = &platform.clipboard,
        .key_injector = &platform.key_injector,
        .foreground_window = &platform.foreground_window,
        .shell = app.shell.get(),
        .clock = app.clock.get(),
        .mark_dictation_stage = {},
    });
    history = std::make_unique<recent_history::RecentHistory>(
        recent_history_app(*app.core, *app.shell, platform.clipboard));
    pipeline = std::make_unique<FinishingPipeline>(
        *app.shell, *app.clock,
        cloud_finishing_services(
            *app.core, *app.shell, *paste, platform.foreground_window, cues, *history,
            [this] { return finalize_timeout_ms; },
            [](uint64_t) -> std::optional<std::string> { return "Notes"; },
            [] { return std::string("Notes"); }));
    finishing = std::make_unique<PipelineFinishing>(*pipeline, *history);
    DictationNeighbours neighbours(stand_ins);
    neighbours.command_mode = this;
    neighbours.session_apps = this;
    neighbours.finishing = finishing.get();
    session = std::make_unique<DictationSession>(*app.core, *app.shell,
                                                 DictationDevices{platform.media_sessions, cues},
                                                 std::move(neighbours));
    pipeline->attach(*session);
  }

  std::optional<CapturedSelection> capture_selection() override { return selection; }
  bool follow_up_armed() override { return false; }
  void clear_follow_up() override {}
  std::string foreground_app_name() override { return stand_ins.foreground_app_name(); }
  void set_session_app_name(uint64_t, const std::string&) override {}
  std::optional<std::string> session_app_name(uint64_t) override { return "Notes"; }

  ~Pipeline() {
    session.reset();
    history.reset();
    fs::remove_all(dir);
  }

  // Presses, records the segments and releases; the mark is raised first unless told not to.
  uint64_t dictate(HotkeyRole role, const std::vector<std::string>& segments,
                   bool finalized = true) {
    session->handle_hotkey_press(role);
    uint64_t sid = session->session_id();
    for (const std::string& s : segments) session->push_transcript_segment(sid, s);
    if (finalized) session->raise_finalized_session(sid);
    session->on_hotkey_released();
    return sid;
  }

  std::vector<std::string> dev_log() const {
    std::vector<std::string> lines;
    for (const auto& e : app.shell->emitted("dev-log")) {
      lines.push_back(Json::parse(e.payload).get<std::string>());
    }
    return lines;
  }
  std::optional<std::string> timing_line(uint64_t sid) const {
    for (const std::string& line : dev_log()) {
      if (line.rfind("[DictationTiming] session=" + std::to_string(sid) + " ", 0) == 0) {
        return line;
      }
    }
    return std::nullopt;
  }
  // Waits until the session's finishing thread has closed its timing record, its last step.
  bool wait_closed(uint64_t sid) const {
    return wait_until([&] { return timing_line(sid).has_value(); }, kFinishingPipelineDeadline);
  }
  // Waits until one more thread or coroutine than `before` sleeps on the clock.
  bool wait_for_sleeper(size_t before) const { return app.clock->wait_for_sleepers(before + 1); }
  // Lets the finishing wait poll until the session is closed.
  bool poll_until_closed(uint64_t sid, size_t before) {
    for (int i = 0; i < 1000 && !timing_line(sid); ++i) {
      if (app.clock->wait_for_sleepers(before + 1, 100ms)) app.clock->advance(10ms);
    }
    return wait_closed(sid);
  }

  // The events the pipeline reports with, in order.
  std::vector<std::string> pipeline_events() const {
    std::vector<std::string> out;
    for (const auto& e : app.shell->emitted()) {
      if (e.event == "dictation-pasted" || e.event == "paste-complete" ||
          e.event == "command-mode-working" || e.event == "speech-recovery" ||
          e.event == "usage-session-complete") {
        out.push_back(e.event + " " + e.payload);
      }
    }
    return out;
  }
  bool played_success() const {
    const std::vector<uint8_t> success = build_cue_wav(cue_tones("success"));
    for (const auto& call : platform.sound_player.calls()) {
      if (!call.stop && call.wav == success) return true;
    }
    return false;
  }
  std::vector<Record> history_records() {
    history->wait_for_writers();
    return recent_history::read_recent_records(dir / kAppIdentifier / "recent.jsonl");
  }
  // The text the clipboard writes put there, in order.
  std::vector<std::string> clipboard_texts() const {
    std::vector<std::string> out;
    for (const auto& w : platform.clipboard.writes()) out.push_back(w.text.value_or("(none)"));
    return out;
  }
};

class FinishingPipelineTest : public sondrel::testing::PeerFixture {
 protected:
  std::vector<std::string> cleanup_transcripts() {
    std::vector<std::string> out;
    for (const Json& r :
         account_gate::gate_testing::requests_to(recorded_requests(), kCleanupPath)) {
      out.push_back(Json::parse(r["body"].get<std::string>())["transcript"].get<std::string>());
    }
    return out;
  }
};

TEST(FinalPastedPreviewLine, FirstCharactersWithLineFeedsWrittenOut) {
  const std::string prefix = "[Dictation] variant=elevenlabs final_pasted_preview=\"";
  const std::string a240(240, 'a');
  std::string umlauts;
  for (int i = 0; i < 241; ++i) umlauts += "\xc3\xbc";  // ü, two bytes each
  struct Case {
    std::string text;
    std::string preview;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"one\ntwo", "one\\ntwo"},
      {a240, a240},
      {a240 + "b", a240 + "..."},
      {"\n" + a240, "\\n" + std::string(239, 'a') + "..."},
      {umlauts, umlauts.substr(0, 480) + "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(final_pasted_preview_line(c.text), prefix + c.preview + "\"") << c.text.size();
  }
}

TEST_F(FinishingPipelineTest, DeliveryByOutcomeOfTheFinishingStage) {
  // One peer for every case: the cleanup replies are used in this order by the cases that
  // reach the service.
  ASSERT_NO_FATAL_FAILURE(
      start_peer("api", {{"routes",
                          {{{"path", kCleanupPath},
                            {"replies",
                             {{{"body", R"({"text":"Hello, world. my sig"})"}},
                              {{"body", R"({"text":"Hola, mundo."})"}},
                              {{"status", 500}, {"body", R"({"reason":"boom"})"}}}}}}}}));
  struct Case {
    const char* name;
    HotkeyRole role;
    std::optional<std::string> target;  // "translationTargetLanguage"
    std::vector<std::string> segments;
    std::optional<std::string> pasted;  // the text the clipboard got
    std::optional<std::string> recovery;
    std::vector<Record> history;  // id and createdAtMs are not compared
    std::string timing;           // the fields of the summary line
  };
  auto rec = [](std::string mode, std::string text, bool pasted,
                std::optional<std::string> reason) {
    return Record{.id = "",
                  .created_at_ms = 0,
                  .owner = "user-1",
                  .mode = std::move(mode),
                  .text = std::move(text),
                  .app_name = "Notes",
                  .pasted = pasted,
                  .reason = std::move(reason)};
  };
  const std::vector<Case> cases = {
      {"cleaned dictation with a snippet",
       HotkeyRole::kDictation,
       std::nullopt,
       {"hello", "world my sig"},
       "Hello, world. Best, Ann",
       std::nullopt,
       {rec("dictate", "Hello, world. Best, Ann", true, std::nullopt)},
       " delivery=paste_text outcome=ok "},
      {"translation",
       HotkeyRole::kTranslate,
       "es",
       {"hello world"},
       "Hola, mundo.",
       std::nullopt,
       {rec("translate", "Hola, mundo.", true, std::nullopt)},
       " delivery=paste_text outcome=ok "},
      {"empty transcript",
       HotkeyRole::kDictation,
       std::nullopt,
       {" ", "\n"},
       std::nullopt,
       std::nullopt,
       {},
       " outcome=unknown mode=dictation command_mode=false delivery=none "},
      {"translate without a target",
       HotkeyRole::kTranslate,
       std::nullopt,
       {"hello"},
       std::nullopt,
       "Choose a translation language in Settings first. Nothing was pasted.",
       {rec("translate", "hello", false, "Translation failed")},
       " delivery=none "},
      {"translate error",
       HotkeyRole::kTranslate,
       "fr",
       {"hello"},
       std::nullopt,
       "Couldn't translate, so nothing was pasted.",
       {rec("translate", "hello", false, "Translation failed")},
       " delivery=none "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipeline p(peer_http_url());
    if (c.target) p.app.settings().set("translationTargetLanguage", *c.target);
    uint64_t sid = p.dictate(c.role, c.segments);
    ASSERT_TRUE(p.wait_closed(sid));

    const std::string id = R"({"session_id":1})";
    std::vector<std::string> events;
    if (c.recovery) {
      events.push_back(R"(speech-recovery {"sessionId":1,"message":")" + *c.recovery +
                       R"(","action":"Copy original"})");
    }
    if (c.pasted) {
      events.push_back("dictation-pasted " + id);
      events.push_back("usage-session-complete ...");
    }
    events.push_back(R"(command-mode-working {"active":false})");
    events.push_back("paste-complete " + id);
    std::vector<std::string> seen = p.pipeline_events();
    for (std::string& e : seen) {
      if (e.rfind("usage-session-complete", 0) == 0) e = "usage-session-complete ...";
    }
    EXPECT_EQ(seen, events);
    EXPECT_EQ(p.played_success(), c.pasted.has_value());
    EXPECT_THAT(*p.timing_line(sid), HasSubstr(c.timing));

    std::vector<Record> stored = p.history_records();
    for (Record& r : stored) {
      EXPECT_EQ(r.id, "1-" + std::to_string(r.created_at_ms));
      r.id.clear();
      r.created_at_ms = 0;
    }
    EXPECT_EQ(stored, c.history);

    if (c.pasted) {
      EXPECT_THAT(p.clipboard_texts(), ElementsAre(*c.pasted));
      // Ctrl+V 15 ms after the write, the user's clipboard back 500 ms after that.
      p.app.clock->advance(15ms);
      ASSERT_TRUE(wait_until([&] { return !p.platform.key_injector.batches().empty(); },
                             kFinishingPipelineDeadline));
      p.app.clock->advance(500ms);
      ASSERT_TRUE(wait_until([&] { return p.platform.clipboard.contents() == kUsersClipboard; },
                             kFinishingPipelineDeadline));
    } else {
      EXPECT_TRUE(p.platform.clipboard.writes().empty());
    }
  }
  // The empty transcript and the missing target never reached the service.
  EXPECT_EQ(cleanup_transcripts(),
            (std::vector<std::string>{"hello world my sig", "hello world", "hello"}));
}

TEST_F(FinishingPipelineTest, StagesAndDeveloperLogOfAPastedDictation) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));  // cleanup echoes the transcript
  Pipeline p(peer_http_url());
  ScopedLogCapture console;
  uint64_t sid = p.dictate(HotkeyRole::kDictation, {"first line\nsecond"});
  ASSERT_TRUE(p.wait_closed(sid));

  const std::string line = *p.timing_line(sid);
  std::vector<std::string> order = {"asr_finalized",      "cleanup_start",
                                    "cleanup_complete",   "cleanup_unchanged_or_fallback",
                                    "paste_inject_start", "paste_inject_requested",
                                    "paste_complete"};
  size_t at = 0;
  for (const std::string& stage : order) {
    size_t found = line.find(" " + stage + "_ms=", at);
    ASSERT_NE(found, std::string::npos) << stage << " in " << line;
    at = found;
  }
  std::vector<std::string> log = p.dev_log();
  EXPECT_THAT(log, ::testing::Contains(
                       "[Paste] Release received for session 1; waiting up to 3000ms for ASR "
                       "finalization."));
  EXPECT_THAT(log, ::testing::Contains("[Paste] ASR wait ended after 0ms for session 1 "
                                       "(completed=1)."));
  EXPECT_THAT(log, ::testing::Contains("[Dictation] variant=elevenlabs "
                                       "final_pasted_preview=\"first line\\nsecond\""));
  std::vector<std::string> out = console.texts();
  EXPECT_THAT(out, ::testing::Contains("[Paste] Injecting: \"first line\\nsecond\""));
  EXPECT_EQ(p.pipeline->finishing_session(), 0u);
}

TEST_F(FinishingPipelineTest, AWaitThatTimesOutPastesWhatWasCommitted) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  Pipeline p(peer_http_url());
  p.finalize_timeout_ms = 0;
  ScopedLogCapture console;
  const size_t sleepers = p.app.clock->sleeper_count();
  uint64_t sid = p.dictate(HotkeyRole::kDictation, {"partial words"}, /*finalized=*/false);
  ASSERT_TRUE(p.wait_for_sleeper(sleepers));
  EXPECT_EQ(p.pipeline->finishing_session(), sid);
  ASSERT_TRUE(p.poll_until_closed(sid, sleepers));

  EXPECT_THAT(p.clipboard_texts(), ElementsAre("partial words"));
  EXPECT_THAT(*p.timing_line(sid), HasSubstr(" asr_wait=timeout "));
  bool reported = false;
  for (const auto& l : console.lines()) {
    reported = reported ||
               (l.stream == 2 &&
                l.text.find("[Paste] Timed out waiting for ASR finalization for session 1 after "
                            "configured 0ms plus 250ms observation grace (completed=0).") !=
                    std::string::npos);
  }
  EXPECT_TRUE(reported);
  // 250 ms of grace: the wait gives up on the first poll past it.
  EXPECT_THAT(p.dev_log(), ::testing::Contains("[Paste] ASR wait ended after 260ms for session 1 "
                                               "(completed=0)."));
}

TEST_F(FinishingPipelineTest, AClipboardThatRefusesTheTextKeepsItForRecovery) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  Pipeline p(peer_http_url());
  p.platform.clipboard.set_busy("Clipboard remained busy: held by another app");
  uint64_t sid = p.dictate(HotkeyRole::kDictation, {"keep this"});
  ASSERT_TRUE(p.wait_closed(sid));

  EXPECT_EQ(p.pipeline_events(),
            (std::vector<std::string>{
                R"(speech-recovery {"sessionId":1,"message":")" + std::string(kPasteFailedMessage) +
                    R"(","action":"Copy original"})",
                R"(command-mode-working {"active":false})", R"(paste-complete {"session_id":1})"}));
  EXPECT_FALSE(p.played_success());
  EXPECT_THAT(*p.timing_line(sid), HasSubstr(" delivery=paste_text outcome=paste_failed "));
  std::vector<Record> stored = p.history_records();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].text, "keep this");
  EXPECT_FALSE(stored[0].pasted);
  EXPECT_EQ(stored[0].reason, std::string(kPasteFailedReason));

  p.platform.clipboard.set_busy(std::nullopt);
  ASSERT_TRUE(p.session->copy_speech_recovery(sid));
  EXPECT_EQ(p.platform.clipboard.contents().text, "keep this");
}

TEST_F(FinishingPipelineTest, ANewerPressCancelsTheOlderSessionWithoutTouchingItsInputs) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  Pipeline p(peer_http_url());
  const rich_clipboard::ClipboardSnapshot saved{
      platform::SavedClipboard{{{"CF_UNICODETEXT", "", "before the command"}}}};

  const size_t sleepers = p.app.clock->sleeper_count();
  uint64_t older = p.dictate(HotkeyRole::kDictation, {"older words"}, /*finalized=*/false);
  ASSERT_TRUE(p.wait_for_sleeper(sleepers));

  // A command press captures a selection and the clipboard under it while the older session
  // still waits; the older thread must leave both to the command session.
  p.selection = CapturedSelection{"selected text", saved};
  p.session->handle_hotkey_press(HotkeyRole::kCommand);
  uint64_t newer = p.session->session_id();
  p.app.clock->advance(10ms);
  ASSERT_TRUE(p.wait_closed(older));

  EXPECT_EQ(p.pipeline_events(),
            (std::vector<std::string>{R"(command-mode-working {"active":false})",
                                      R"(paste-complete {"session_id":1})"}));
  EXPECT_THAT(*p.timing_line(older), HasSubstr(" outcome=cancelled delivery=none "));
  EXPECT_THAT(p.dev_log(),
              ::testing::Contains("[CommandMode] Session cancelled (reset_epoch changed); "
                                  "dropping pending side effects for session 1."));
  EXPECT_FALSE(p.played_success());
  EXPECT_TRUE(p.history_records().empty());
  EXPECT_TRUE(p.platform.clipboard.writes().empty());
  EXPECT_TRUE(p.platform.clipboard.restores().empty());

  // The command session itself gets the peer's echo as an answer, and gives the clipboard it
  // saved back 40 ms later.
  p.session->push_transcript_segment(newer, "make it bold");
  p.session->raise_finalized_session(newer);
  p.session->on_hotkey_released();
  ASSERT_TRUE(p.wait_closed(newer));
  EXPECT_THAT(*p.timing_line(newer), HasSubstr(" delivery=answer "));
  EXPECT_THAT(*p.timing_line(newer), Not(HasSubstr("cleanup_start")));
  EXPECT_THAT(p.dev_log(), ::testing::Contains("[CommandMode] Restored saved clipboard"));
  EXPECT_TRUE(p.platform.clipboard.writes().empty());
  ASSERT_TRUE(p.wait_for_sleeper(sleepers));
  p.app.clock->advance(40ms);
  ASSERT_TRUE(wait_until([&] { return !p.platform.clipboard.restores().empty(); },
                         kFinishingPipelineDeadline));
  EXPECT_THAT(p.platform.clipboard.restores(), ElementsAre(*saved.saved));
  EXPECT_TRUE(cleanup_transcripts().empty());
  EXPECT_EQ(p.pipeline->finishing_session(), 0u);
}

// The command rows of the delivery table, each a command session against the api peer, whose
// replies are chosen by the spoken instruction.
TEST_F(FinishingPipelineTest, CommandSessionsDeliverByOutcome) {
  const auto route = [](const std::string& instruction, Json reply) {
    return Json{{"path", "/v1/command"},
                {"instruction", instruction},
                {"replies", Json::array({std::move(reply)})}};
  };
  const Json paste_reply = {
      {"body", R"({"action":"paste","payload":{"markdown":"**Bold** move"}})"}};
  ASSERT_NO_FATAL_FAILURE(start_peer(
      "api", {{"routes", Json::array({
                             route("write it", paste_reply),
                             route("answer me", {{"body", R"({"action":"answer",
                               "citations":[{"url":"https://a.example","title":"A"}],
                               "payload":{"markdown":"Hi.","source_url":"https://s.example"}})"}}),
                             route("fail", {{"status", 500}, {"body", R"({"detail":"boom"})"}}),
                             route("wait", {{"delay_ms", 20000}}),
                         })}}));
  const rich_clipboard::ClipboardSnapshot saved{
      platform::SavedClipboard{{{"CF_UNICODETEXT", "", "before the command"}}}};
  enum class Ending { kRelease, kMicrophoneLost, kNewerPress };
  struct Case {
    const char* name;
    std::vector<std::string> segments;
    Result<bool> editable;
    Ending ending;
    std::vector<std::string> events;  // the command events and notices, in order
    std::string timing;
    bool pasted;                   // the clipboard got "Bold move" and the cue played
    std::vector<std::string> log;  // lines the developer log must hold
    size_t requests;               // command requests the peer received
    bool clipboard_busy = false;   // the clipboard refuses every write
  };
  const std::string working =
      R"(command-mode-working {"active":true,"message":"Working on it...",)";
  const std::string idle = R"(command-mode-working {"active":false})";
  const std::vector<Case> cases = {
      {"paste",
       {"write it"},
       true,
       Ending::kRelease,
       {working + R"("question":"write it"})", idle,
        R"(command-mode-pasted {"app":"Notes","text":"Bold move"})", idle},
       " delivery=paste_payload outcome=ok ",
       true,
       {"[CommandMode] Speech final: \"write it\"", "[CommandMode] Target app: \"Notes\""},
       1},
      {"no editable target",
       {"write it"},
       false,
       Ending::kRelease,
       {working + R"("question":"write it"})", idle,
        R"(command-mode-answer {"allow_follow_up":true,"cards":[],"citations":[],)"
        R"("mode":"initial","source_url":null,"text":"**Bold** move"})",
        idle},
       " delivery=answer outcome=ok ",
       false,
       {"[CommandMode] Paste intent had no editable target; routing Markdown to answer bubble.",
        "[CommandMode] Restored saved clipboard"},
       1},
      {"check failed",
       {"write it"},
       make_error("no accessibility bus"),
       Ending::kRelease,
       {working + R"("question":"write it"})", idle,
        R"(command-mode-pasted {"app":"Notes","text":"Bold move"})", idle},
       " delivery=paste_payload outcome=ok ",
       true,
       {"[CommandMode] Editable-target check unavailable (no accessibility bus); preserving "
        "paste behavior."},
       1},
      {"answer",
       {"answer me"},
       true,
       Ending::kRelease,
       {working + R"("question":"answer me"})", idle,
        R"(command-mode-answer {"allow_follow_up":true,"cards":[],)"
        R"("citations":[{"title":"A","url":"https://a.example"}],"mode":"initial",)"
        R"("source_url":"https://s.example","text":"Hi."})",
        idle},
       " delivery=answer outcome=ok ",
       false,
       {"[CommandMode] Emitting command-mode-answer event (mode=initial, 1 citations)",
        "[CommandMode] Restored saved clipboard"},
       1},
      {"speed test",
       {"Run a speed-test"},
       true,
       Ending::kRelease,
       {R"(command-mode-answer {"allow_follow_up":true,"cards":[{"type":"speed_test"}],)"
        R"("citations":[],"mode":"initial","source_url":null,"text":""})",
        idle},
       " delivery=answer outcome=ok ",
       false,
       {"[CommandMode] Speed test request; opening the speed test card."},
       0},
      {"blank instruction",
       {" "},
       true,
       Ending::kRelease,
       {idle},
       " delivery=none ",
       false,
       {"[CommandMode] Empty instruction; skipping command LLM call.",
        "[CommandMode] Restored saved clipboard"},
       0},
      {"microphone lost",
       {"write it"},
       true,
       Ending::kMicrophoneLost,
       {R"(speech-recovery {"sessionId":1,"message":"Microphone disconnected, so Assistant )"
        R"(didn't run.","action":"Copy request"})",
        idle},
       " delivery=none ",
       false,
       {"[CommandMode] Microphone lost mid-instruction; not running Assistant."},
       0},
      {"failure",
       {"fail"},
       true,
       Ending::kRelease,
       {working + R"("question":"fail"})", idle,
        R"(speech-recovery {"sessionId":1,"message":"Assistant couldn't finish. Nothing was )"
        R"(pasted.","action":"Copy request"})",
        idle},
       " delivery=none ",
       false,
       {"[CommandMode] LLM error: command_mode_chat failed: boom. Pasting nothing."},
       1},
      {"paste refused by the clipboard",
       {"write it"},
       true,
       Ending::kRelease,
       {working + R"("question":"write it"})", idle,
        R"(speech-recovery {"sessionId":1,"message":"Couldn't paste the text, so it was kept. )"
        R"(Copy it from here.","action":"Copy original"})",
        idle},
       " delivery=paste_payload outcome=paste_failed ",
       false,
       {},
       1,
       true},
      {"cancelled during the request",
       {"wait"},
       true,
       Ending::kNewerPress,
       {working + R"("question":"wait"})", idle, idle},
       " outcome=cancelled delivery=none ",
       false,
       {"[CommandMode] Session cancelled (reset_epoch changed); dropping pending side effects "
        "for session 1.",
        "[CommandMode] Restored saved clipboard"},
       1},
  };
  size_t requests_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipeline p(peer_http_url());
    p.platform.foreground_window.set_focused_editable(c.editable);
    p.selection = CapturedSelection{"the selected text", saved};
    if (c.clipboard_busy) p.platform.clipboard.set_busy("Clipboard remained busy");
    const size_t sleepers = p.app.clock->sleeper_count();
    p.session->handle_hotkey_press(HotkeyRole::kCommand);
    const uint64_t sid = p.session->session_id();
    for (const std::string& s : c.segments) p.session->push_transcript_segment(sid, s);
    p.session->raise_finalized_session(sid);
    if (c.ending == Ending::kMicrophoneLost) {
      p.session->handle_input_lost(sid);
    } else {
      p.session->on_hotkey_released();
    }
    if (c.ending == Ending::kNewerPress) {
      ASSERT_TRUE(
          wait_until([&] { return recorded_requests()["requests"].size() > requests_before; },
                     kFinishingPipelineDeadline));
      p.session->advance_reset_epoch();
      ASSERT_TRUE(p.poll_until_closed(sid, sleepers));
    }
    ASSERT_TRUE(p.wait_closed(sid));

    std::vector<std::string> events;
    for (const auto& e : p.app.shell->emitted()) {
      if (e.event.rfind("command-mode-", 0) == 0 || e.event == "speech-recovery") {
        events.push_back(e.event + " " + e.payload);
      }
    }
    EXPECT_EQ(events, c.events);
    EXPECT_THAT(*p.timing_line(sid), HasSubstr(c.timing));
    for (const std::string& line : c.log) EXPECT_THAT(p.dev_log(), ::testing::Contains(line));
    EXPECT_EQ(p.played_success(), c.pasted || c.timing.find("answer") != std::string::npos);
    const size_t requests = recorded_requests()["requests"].size();
    EXPECT_EQ(requests - requests_before, c.requests);
    requests_before = requests;

    if (c.clipboard_busy) {
      // Kept for copying as the assistant's text; the clipboard was never changed.
      std::vector<Record> stored = p.history_records();
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0].text, "Bold move");
      EXPECT_EQ(stored[0].mode, "assistant");
      EXPECT_FALSE(stored[0].pasted);
      continue;
    }

    if (c.pasted) {
      std::vector<platform::ClipboardContents> writes = p.platform.clipboard.writes();
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(writes[0].text, "Bold move");
      EXPECT_THAT(writes[0].html.value_or(""), HasSubstr("<strong>Bold</strong>"));
    } else {
      EXPECT_TRUE(p.platform.clipboard.writes().empty());
      // The clipboard the press saved comes back 40 ms after the give-back starts.
      if (c.ending == Ending::kNewerPress) {
        // The closing poll moved the clock on already; move it until the give-back has run.
        ASSERT_TRUE(wait_until(
            [&] {
              if (!p.platform.clipboard.restores().empty()) return true;
              p.app.clock->advance(10ms);
              return false;
            },
            kFinishingPipelineDeadline));
        EXPECT_THAT(p.platform.clipboard.restores(), ElementsAre(*saved.saved));
      } else {
        ASSERT_TRUE(p.wait_for_sleeper(sleepers));
        p.app.clock->advance(40ms);
        ASSERT_TRUE(wait_until([&] { return !p.platform.clipboard.restores().empty(); },
                               kFinishingPipelineDeadline));
        EXPECT_THAT(p.platform.clipboard.restores(), ElementsAre(*saved.saved));
      }
    }
  }
  // The request of the paste case carried the selection and the foreground application.
  Json first = account_gate::gate_testing::requests_to(recorded_requests(), "/v1/command").at(0);
  Json body = Json::parse(first["body"].get<std::string>());
  EXPECT_EQ(body["selection"], "the selected text");
  EXPECT_EQ(body["context"]["appName"], "Notes");
}

TEST_F(FinishingPipelineTest, AnArmedFollowUpSendsItsTurnsWithoutTheSelection) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));  // answers with the instruction
  Pipeline p(peer_http_url());
  p.app.core->follow_up.arm({{"user", "what is 2+2"}, {"assistant", "4"}});
  p.selection = CapturedSelection{"ignored for a follow-up", std::nullopt};
  uint64_t sid = p.dictate(HotkeyRole::kCommand, {"and times three?"});
  ASSERT_TRUE(p.wait_closed(sid));

  Json body =
      Json::parse(account_gate::gate_testing::requests_to(recorded_requests(), "/v1/command")
                      .at(0)["body"]
                      .get<std::string>());
  EXPECT_EQ(body["selection"], "");
  EXPECT_EQ(body["kind"], "followUp");
  EXPECT_EQ(body["context"]["appName"], "FollowUp");
  EXPECT_EQ(body["priorTurns"], Json::parse(R"([{"role":"user","text":"what is 2+2"},
                                                {"role":"assistant","text":"4"}])"));
  EXPECT_THAT(p.dev_log(), ::testing::Contains("[CommandMode] FollowUp mode (2 prior turns)"));
  std::vector<std::string> answers;
  for (const auto& e : p.app.shell->emitted("command-mode-answer")) answers.push_back(e.payload);
  EXPECT_EQ(answers, std::vector<std::string>{
                         R"({"allow_follow_up":true,"cards":[],"citations":[],"mode":"follow_up",)"
                         R"("source_url":null,"text":"and times three?"})"});
}

// The local engine edits; it refuses a command about nothing selected before asking for a server,
// and here it does not run. Either way the user gets the engine's message and nothing goes online.
TEST_F(FinishingPipelineTest, ALocalCommandSessionShowsTheLocalEditsRefusal) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  struct Case {
    std::optional<CapturedSelection> selection;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt,
            "Select text first, then hold the command shortcut to edit, format, or translate it. "
            "General questions need online mode."},
           {CapturedSelection{"the selected text", std::nullopt}, "Vantor is off."}}) {
    Pipeline p(peer_http_url());
    p.selection = c.selection;
    p.session->handle_hotkey_press(HotkeyRole::kCommand);
    const uint64_t sid = p.session->session_id();
    p.session->push_transcript_segment(sid, "make it bold");
    p.session->raise_finalized_session(sid);
    // The job a release of a local session hands over, run here on the test's thread.
    p.pipeline->finalize_and_paste(
        {.session_id = sid, .epoch = p.session->reset_epoch(), .local = true});

    std::vector<std::string> events;
    for (const auto& e : p.app.shell->emitted()) {
      if (e.event == "speech-recovery") events.push_back(e.payload);
    }
    EXPECT_EQ(events, std::vector<std::string>{R"({"sessionId":1,"message":")" + c.message +
                                               R"(","action":"Copy request"})"});
    EXPECT_THAT(p.dev_log(), ::testing::Contains("[CommandMode] LLM error: " + c.message +
                                                 ". Pasting nothing."));
    EXPECT_TRUE(p.clipboard_texts().empty());
  }
  EXPECT_TRUE(recorded_requests()["requests"].empty());
}

}  // namespace
}  // namespace sondrel::dictation

namespace sondrel::dictation {
namespace {

// The local engine translates; here it does not run, so its refusal goes to the recovery card.
TEST_F(FinishingPipelineTest, ALocalTranslateSessionTakesTheRecoveryPathWithTheEnginesRefusal) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  Pipeline p(peer_http_url());
  p.app.settings().set("translationTargetLanguage", "es");
  p.session->handle_hotkey_press(HotkeyRole::kTranslate);
  const uint64_t sid = p.session->session_id();
  p.session->push_transcript_segment(sid, "hello there");
  p.session->raise_finalized_session(sid);
  p.pipeline->finalize_and_paste(
      {.session_id = sid, .epoch = p.session->reset_epoch(), .local = true});

  std::vector<std::string> events;
  for (const auto& e : p.app.shell->emitted()) {
    if (e.event == "speech-recovery") events.push_back(e.payload);
  }
  EXPECT_EQ(events, std::vector<std::string>{
                        R"({"sessionId":1,"message":"Vantor is off.","action":"Copy original"})"});
  EXPECT_TRUE(p.clipboard_texts().empty());
  EXPECT_TRUE(recorded_requests()["requests"].empty()) << "nothing goes online";
}

// A local session whose text had reached its finishing thread when the epoch moved: an engine
// stop keeps the text for copying, an account change only says why, anything else stays silent.
TEST_F(FinishingPipelineTest, ALocalSessionTheEngineEndedKeepsItsTextOnlyAfterAStop) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  using Ended = offline::Engine::EndedDictation;
  auto kept = [](std::string mode) {
    return Record{.owner = "user-1",
                  .mode = std::move(mode),
                  .text = "hello there",
                  .app_name = "Notes",
                  .pasted = false,
                  .reason = std::string(kOfflineDictationCancelledReason)};
  };
  const std::string recovery =
      R"(speech-recovery {"sessionId":1,"message":"Offline dictation cancelled.",)"
      R"("action":"Copy original"})";
  struct Case {
    const char* name;
    HotkeyRole role;
    std::optional<Ended> ended;  // none: a new press or Escape moved the epoch
    bool recovery;
    std::vector<std::string> notices;
    std::vector<Record> history;
  };
  const std::vector<Case> cases = {
      {"engine stop", HotkeyRole::kDictation, Ended{1, true}, true, {}, {kept("dictate")}},
      {"engine stop, translate",
       HotkeyRole::kTranslate,
       Ended{1, true},
       true,
       {},
       {kept("translate")}},
      {"account change",
       HotkeyRole::kDictation,
       Ended{1, false},
       false,
       {"\"Offline dictation cancelled.\""},
       {}},
      {"another session stopped", HotkeyRole::kDictation, Ended{7, true}, false, {}, {}},
      {"a new press", HotkeyRole::kDictation, std::nullopt, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipeline p(peer_http_url());
    p.app.settings().set("translationTargetLanguage", "es");
    p.session->handle_hotkey_press(c.role);
    const uint64_t sid = p.session->session_id();
    p.session->push_transcript_segment(sid, "hello there");
    p.session->raise_finalized_session(sid);
    const uint64_t epoch = p.session->reset_epoch();
    if (c.ended) p.app.core->offline->record_ended_dictation(*c.ended);
    p.session->advance_reset_epoch();
    p.pipeline->finalize_and_paste({.session_id = sid, .epoch = epoch, .local = true});

    std::vector<std::string> expected;
    if (c.recovery) expected.push_back(recovery);
    expected.push_back(R"(command-mode-working {"active":false})");
    expected.push_back(R"(paste-complete {"session_id":1})");
    EXPECT_EQ(p.pipeline_events(), expected);
    std::vector<std::string> notices;
    for (const auto& e : p.app.shell->emitted("offline-notice")) notices.push_back(e.payload);
    EXPECT_EQ(notices, c.notices);
    std::vector<Record> stored = p.history_records();
    for (Record& r : stored) {
      r.id.clear();
      r.created_at_ms = 0;
    }
    EXPECT_EQ(stored, c.history);
    EXPECT_TRUE(p.clipboard_texts().empty()) << "nothing is pasted";
    if (c.recovery) {
      ASSERT_TRUE(p.session->copy_speech_recovery(sid));
      EXPECT_EQ(p.platform.clipboard.contents().text, "hello there");
    }
  }
  EXPECT_TRUE(recorded_requests()["requests"].empty()) << "nothing goes online";
}

TEST_F(FinishingPipelineTest, ALocalWaitWithoutItsMarkEndsPast65250Milliseconds) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  Pipeline p(peer_http_url());
  p.session->handle_hotkey_press(HotkeyRole::kDictation);
  const uint64_t sid = p.session->session_id();
  const size_t sleepers = p.app.clock->sleeper_count();
  std::thread finishing([&] {
    p.pipeline->finalize_and_paste(
        {.session_id = sid, .epoch = p.session->reset_epoch(), .local = true});
  });
  ASSERT_TRUE(p.wait_for_sleeper(sleepers));
  p.app.clock->advance(std::chrono::milliseconds(65'250));
  ASSERT_TRUE(p.wait_for_sleeper(sleepers)) << "still waiting at the budget itself";
  p.app.clock->advance(10ms);
  finishing.join();
  EXPECT_THAT(p.dev_log(), ::testing::Contains("[Paste] Release received for session 1; waiting "
                                               "up to 65000ms for ASR finalization."));
  EXPECT_THAT(p.dev_log(), ::testing::Contains("[Paste] ASR wait ended after 65260ms for session "
                                               "1 (completed=0)."));
  EXPECT_THAT(*p.timing_line(sid), HasSubstr(" asr_wait=timeout "));
}

}  // namespace
}  // namespace sondrel::dictation
