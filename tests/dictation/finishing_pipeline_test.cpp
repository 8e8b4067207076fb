#include "dictation/finishing_pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account_gate/gate_test_support.hpp"
#include "app/app_fixture.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "dictation_style/cloud_cleanup.hpp"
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
struct Pipeline {
  app::testing::AppFixture app;
  platform::fake::FakePlatform platform;
  CuePlayer cues{app.core->sound_effects, platform.sound_player};
  fs::path dir;
  uint64_t finalize_timeout_ms = 3000;
  std::optional<CapturedSelection> selection;  // what a command press captures
  std::unique_ptr<PasteWorker> paste;
  std::unique_ptr<recent_history::RecentHistory> history;
  std::unique_ptr<FinishingPipeline> pipeline;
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
            *app.core, *app.shell, *paste, cues, *history, [this] { return finalize_timeout_ms; },
            [](uint64_t) -> std::optional<std::string> { return "Notes"; },
            [] { return std::string("Notes"); }));
    DictationHooks hooks = stand_in_dictation_hooks(*app.shell, platform.clipboard);
    hooks.capture_selection = [this] { return selection; };
    hooks.session_app_name = [](uint64_t) -> std::optional<std::string> { return "Notes"; };
    plug_finishing_pipeline(hooks, *pipeline, *history);
    session = std::make_unique<DictationSession>(
        *app.core, *app.shell, DictationDevices{platform.media_sessions, cues}, std::move(hooks));
    pipeline->attach(*session);
  }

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

  // The command session itself delivers nothing until command mode exists, and gives the
  // clipboard it saved back 40 ms later.
  p.session->push_transcript_segment(newer, "make it bold");
  p.session->raise_finalized_session(newer);
  p.session->on_hotkey_released();
  ASSERT_TRUE(p.wait_closed(newer));
  EXPECT_THAT(*p.timing_line(newer), HasSubstr(" delivery=none "));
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

}  // namespace
}  // namespace sondrel::dictation
