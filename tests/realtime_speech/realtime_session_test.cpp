#include "realtime_speech/realtime_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "speech_test_support.hpp"
#include "support/peer_fixture.hpp"
#include "support/subprocess.hpp"

namespace sondrel::realtime_speech {
namespace {

using namespace std::chrono_literals;
using speech_testing::SpeechHarness;
using speech_testing::tone_block;
using Json = nlohmann::json;
using Segments = std::vector<std::string>;

constexpr uint64_t kSession = 7;
constexpr auto kFinalize = std::chrono::milliseconds(1000);
// Generous real-time bounds against hangs; the sessions' own time runs on the manual clock.
constexpr auto kRealtimeSessionDeadline = std::chrono::seconds(20);

Json send(Json message) { return Json{{"send", std::move(message)}}; }
Json partial(const std::string& text) {
  return send({{"message_type", "partial_transcript"}, {"text", text}});
}
Json committed(const std::string& text) {
  return send({{"message_type", "committed_transcript"}, {"text", text}});
}
const Json kSessionStarted = send({{"message_type", "session_started"}, {"session_id", "s-1"}});
const Json kWaitAudio = {{"wait", "audio"}};
const Json kWaitCommit = {{"wait", "commit"}};
// The sender notes that it asked for the final commit only once the send has completed; an
// answer that overtakes that note ends the session by another (equally valid) reason. The peer
// answers a moment later so that each row has one ending.
const Json kAnswerLater = {{"sleep_ms", 250}};

// When the test lets go of the key.
enum class Release {
  kAtOnce,
  kAfterFirstTranscript,
  kAfterTwoTranscripts,
  kAfterFinal,  // the session becomes final while the key is held
};

struct Scenario {
  std::string name;
  Json connection;
  Release release;
  bool finalize_timeout_passes;  // the test moves the clock past the finalize wait
  std::optional<std::string> reason;
  Segments segments;
  size_t stream_ready;
  std::string error_kind;  // "" for none
  // Each is the start of a "dev-log" line the session sent.
  std::vector<std::string> dev_log;
  // Every "asr-transcript" event, in order.
  std::vector<std::string> transcripts;
  // Blocks captured before the release. The TCP drop gets one, which the peer reads before it
  // drops: unread data would turn its close into a reset.
  size_t blocks = 5;
};

struct Outcome {
  std::optional<std::string> reason;
  size_t paste_ready_lines = 0;
  Segments segments;
  size_t stream_resets = 0;
  size_t stream_ready = 0;
  std::string summary;
};

class RealtimeSessionTest : public sondrel::testing::PeerFixture {
 protected:
  bool eventually(const std::function<bool()>& condition) {
    return sondrel::testing::wait_until(condition, kRealtimeSessionDeadline);
  }

  // A fresh dictation side and gate for each dictation, all against the one peer.
  void new_harness() {
    hs = std::make_unique<SpeechHarness>();
    hs->connect_to(peer_http_url(), peer_ws_url());
    hs->shell.settings_store()->set("asrFinalizeTimeoutMs", kFinalize.count());
    hs->timing->start_dictation_timing(kSession, [](std::string) {});
  }

  size_t transcripts() { return hs->payloads("asr-transcript").size(); }
  bool final_commit_requested() {
    for (const std::string& line : hs->dev_log()) {
      if (line.rfind("[ElevenLabs] Final commit requested", 0) == 0) return true;
    }
    return false;
  }
  // Moves the manual clock on in finalize-sized steps until `done`.
  bool advance_until(const std::function<bool()>& done) {
    return eventually([&] {
      if (done()) return true;
      hs->h.clock.advance(kFinalize);
      std::this_thread::sleep_for(5ms);
      return false;
    });
  }

  Outcome run(const Scenario& c) {
    auto [audio, receiver] = UnboundedChannel<SpeechPcmBlock>::make();
    for (size_t i = 0; i < c.blocks; ++i) audio.send(tone_block(i));
    std::future<void> done = hs->h.runtime.spawn_future(
        cloud_dictation_session(hs->context, std::move(receiver), 48000, 2, kSession));
    auto finalized = [&] { return hs->dictation.finalized.load() >= kSession; };

    switch (c.release) {
      case Release::kAtOnce:
        break;
      case Release::kAfterFirstTranscript:
        EXPECT_TRUE(eventually([&] { return transcripts() >= 1; }));
        break;
      case Release::kAfterTwoTranscripts:
        EXPECT_TRUE(eventually([&] { return transcripts() >= 2; }));
        break;
      case Release::kAfterFinal:
        EXPECT_TRUE(eventually(finalized));
        break;
    }
    hs->dictation.recording = false;
    audio.close();

    if (c.finalize_timeout_passes) {
      EXPECT_TRUE(eventually([&] { return final_commit_requested(); }));
      EXPECT_TRUE(advance_until(finalized));
    } else {
      EXPECT_TRUE(eventually(finalized));
    }
    // The sender closes its half only after its finalize wait.
    EXPECT_TRUE(advance_until([&] { return done.wait_for(0s) == std::future_status::ready; }));

    Outcome out;
    const std::string marker = "[ElevenLabs] Marking session paste-ready (";
    for (const std::string& line : hs->dev_log()) {
      if (line.rfind(marker, 0) != 0) continue;
      ++out.paste_ready_lines;
      std::string rest = line.substr(marker.size());
      out.reason = rest.substr(0, rest.find("); socket cleanup"));
    }
    out.segments = hs->dictation.segments_of(kSession);
    out.stream_resets = hs->payloads("stream-reset").size();
    out.stream_ready = hs->payloads("stream-ready").size();
    hs->timing->finish_dictation_timing(kSession, [&](std::string line) { out.summary = line; });
    return out;
  }

  std::unique_ptr<SpeechHarness> hs;
};

size_t count_lines(const std::vector<std::string>& lines, std::string_view start) {
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
}

// The "asr-transcript" payload of this session's utterance.
std::string transcript(uint64_t utterance_id, const std::string& text, bool is_final) {
  return nlohmann::ordered_json{{"session_id", kSession},
                                {"utterance_id", utterance_id},
                                {"text", text},
                                {"is_final", is_final}}
      .dump();
}

std::vector<Scenario> scenarios() {
  return {
      {"normal commit on the final commit",
       {{"steps",
         {kSessionStarted, kWaitAudio, partial("hello"), kWaitCommit, kAnswerLater,
          committed("hello world")}}},
       Release::kAfterFirstTranscript,
       false,
       "final commit received after release",
       {"hello world"},
       1,
       "",
       {"[ElevenLabs] Session started: s-1", "[ElevenLabs] Committed: hello world"},
       {transcript(0, "hello", false), transcript(0, "hello world", true)}},
      {"commit after the time-out",
       {{"steps",
         {kSessionStarted,
          kWaitAudio,
          partial("early words"),
          kWaitCommit,
          {{"sleep_ms", 3000}},
          committed("late words")}}},
       Release::kAfterFirstTranscript,
       true,
       "ASR finalize timeout reached; using best available transcript",
       {"early words"},
       1,
       "",
       {"[ElevenLabs] Fallback committed latest partial after ASR finalize timeout: early words"},
       {transcript(0, "early words", false), transcript(0, "early words", true)}},
      {"partials without a commit fall back to the latest",
       {{"steps",
         {kSessionStarted, kWaitAudio, partial("half a"), partial("half a sentence"),
          kWaitCommit}}},
       Release::kAfterTwoTranscripts,
       true,
       "ASR finalize timeout reached; using best available transcript",
       {"half a sentence"},
       1,
       "",
       {"[ElevenLabs] Fallback committed latest partial after ASR finalize timeout: half a "
        "sentence"},
       {transcript(0, "half a", false), transcript(0, "half a sentence", false),
        transcript(0, "half a sentence", true)}},
      {"duplicate commit differing in case and spacing",
       {{"steps",
         {kSessionStarted, kWaitAudio, committed("Hello world"), partial("and more"), kWaitCommit,
          kAnswerLater, committed("  hello \t WORLD ")}}},
       Release::kAfterTwoTranscripts,
       false,
       "duplicate commit confirmed final text",
       // The duplicate adds nothing; the partial it covered is still the latest one when the
       // socket closes, and the close commits it.
       {"Hello world", "and more"},
       1,
       "",
       {"[ElevenLabs] Skipping duplicate commit: hello \t WORLD",
        "[ElevenLabs] Fallback committed latest partial after close/error: and more"},
       // The duplicate gives no event; the partial after the first commit is utterance 1.
       {transcript(0, "Hello world", true), transcript(1, "and more", false),
        transcript(1, "and more", true)}},
      {"close while the key is held",
       {{"steps",
         {kSessionStarted,
          kWaitAudio,
          partial("still talking"),
          {{"close", {{"code", 4000}, {"reason", "server shutdown"}}}}}}},
       Release::kAfterFinal,
       false,
       "socket closed",
       {"still talking"},
       1,
       "",
       {"[ElevenLabs] Connection closed. code=4000 reason=server shutdown"},
       {transcript(0, "still talking", false), transcript(0, "still talking", true)}},
      {"TCP drop without a close frame",
       {{"steps", {kSessionStarted, kWaitAudio, partial("cut off"), {{"drop", true}}}}},
       Release::kAfterFinal,
       false,
       "connection ended",
       {"cut off"},
       1,
       "",
       {"[ElevenLabs] Connection ended without close frame."},
       {transcript(0, "cut off", false), transcript(0, "cut off", true)},
       1},
      {"session_started after the release",
       {{"steps", {kWaitCommit, kAnswerLater, kSessionStarted, committed("late start")}}},
       Release::kAtOnce,
       false,
       "final commit received after release",
       {"late start"},
       0,
       "",
       {"[ElevenLabs] Session started after release; processing queued audio."},
       {transcript(0, "late start", true)}},
      {"401 on the handshake",
       {{"refuse", 401}},
       Release::kAtOnce,
       false,
       std::nullopt,
       {},
       0,
       "ws_connect_failed",
       {"[ElevenLabs] ✗ Connection failed: "},
       {}},
      {"error frames mid-stream",
       {{"steps",
         {kSessionStarted,
          kWaitAudio,
          send({{"message_type", "error"}, {"error", "boom"}, {"code", 7}}),
          send({{"message_type", "quota_exceeded"}}),
          {{"send_text", "not json at all"}},
          send({{"message_type", "commit_throttled"}, {"error", nullptr}}),
          send({{"message_type", "auth_error"}, {"error", "stale"}}),
          partial("before"),
          kWaitCommit,
          kAnswerLater,
          committed("after errors")}}},
       Release::kAfterFirstTranscript,
       false,
       "final commit received after release",
       {"after errors"},
       1,
       "auth_error",
       {R"([ElevenLabs] ✗ message_type=error error=boom extra={"code":7})",
        "[ElevenLabs] ✗ message_type=quota_exceeded error=Unknown ElevenLabs error extra={}",
        "[ElevenLabs] ✗ message_type=commit_throttled error=Unknown ElevenLabs error extra={}",
        "[ElevenLabs] ✗ message_type=auth_error error=stale extra={}"},
       {transcript(0, "before", false), transcript(0, "after errors", true)}},
  };
}

TEST_F(RealtimeSessionTest, ScenariosOverThePeersScripts) {
  // The peer gives its n-th connection the n-th script: one row, one dictation, one connection.
  Json connections = Json::array();
  for (const Scenario& c : scenarios()) connections.push_back(c.connection);
  ASSERT_NO_FATAL_FAILURE(start_peer("speech", {{"connections", connections}}));
  for (const Scenario& c : scenarios()) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    new_harness();

    Outcome out = run(c);
    EXPECT_EQ(out.reason, c.reason);
    EXPECT_LE(out.paste_ready_lines, 1u) << "final exactly once";
    EXPECT_EQ(out.segments, c.segments);
    EXPECT_EQ(out.stream_resets, 1u);
    EXPECT_EQ(out.stream_ready, c.stream_ready);
    EXPECT_EQ(hs->dictation.finalized.load(), kSession);
    EXPECT_EQ(hs->payloads("asr-transcript"), c.transcripts);
    const std::vector<std::string> dev_log = hs->dev_log();
    for (const std::string& start : c.dev_log) {
      EXPECT_EQ(count_lines(dev_log, start), 1u) << start;
    }
    if (c.error_kind.empty()) {
      EXPECT_EQ(out.summary.find("error_kind="), std::string::npos) << out.summary;
    } else {
      EXPECT_NE(out.summary.find("outcome=error"), std::string::npos) << out.summary;
      EXPECT_NE(out.summary.find("error_kind=" + c.error_kind), std::string::npos) << out.summary;
    }
    // The single-use token rides in the URL's query and must appear in no line and no event.
    for (const std::string& line : log.texts()) {
      EXPECT_EQ(line.find("speech-token-"), std::string::npos) << line;
    }
    for (const auto& e : hs->shell.emitted()) {
      EXPECT_EQ(e.payload.find("speech-token-"), std::string::npos) << e.event << e.payload;
    }
  }
}

TEST_F(RealtimeSessionTest, ALateCommitGoesToItsOwnSessionWhileTheNextOneRecords) {
  Json first = {{"steps", {kSessionStarted, kWaitCommit, committed("first, late")}}};
  Json second = {{"steps", {kSessionStarted, kWaitAudio, committed("second"), kWaitCommit}}};
  ASSERT_NO_FATAL_FAILURE(start_peer("speech", {{"connections", {first, second}}}));
  new_harness();
  auto connected = [&] { return count_lines(hs->dev_log(), "[ElevenLabs] ✓ Connected"); };

  auto [audio_1, receiver_1] = UnboundedChannel<SpeechPcmBlock>::make();
  audio_1.send(tone_block(0));
  std::future<void> done_1 = hs->h.runtime.spawn_future(
      cloud_dictation_session(hs->context, std::move(receiver_1), 48000, 2, 1));
  ASSERT_TRUE(eventually([&] { return connected() == 1; }));  // the peer's first script

  auto [audio_2, receiver_2] = UnboundedChannel<SpeechPcmBlock>::make();
  audio_2.send(tone_block(0));
  std::future<void> done_2 = hs->h.runtime.spawn_future(
      cloud_dictation_session(hs->context, std::move(receiver_2), 48000, 2, 2));
  ASSERT_TRUE(eventually([&] { return hs->dictation.segments_of(2).size() == 1; }));

  // The first dictation's final commit is answered while the second one's key is held.
  audio_1.close();
  ASSERT_TRUE(eventually([&] { return hs->dictation.segments_of(1).size() == 1; }));
  EXPECT_EQ(hs->dictation.segments_of(1), Segments{"first, late"});
  EXPECT_EQ(hs->dictation.segments_of(2), Segments{"second"});
  // With a key held, the first session becomes final by its time-out, not by that commit.
  ASSERT_TRUE(advance_until([&] { return hs->dictation.finalized.load() >= 1; }));
  EXPECT_EQ(hs->dictation.finalized.load(), 1u);

  // The second one had everything committed when its key is let go: it is final at once.
  hs->dictation.recording = false;
  audio_2.close();
  ASSERT_TRUE(eventually([&] { return hs->dictation.finalized.load() == 2; }));
  ASSERT_TRUE(advance_until([&] {
    return done_1.wait_for(0s) == std::future_status::ready &&
           done_2.wait_for(0s) == std::future_status::ready;
  }));
  EXPECT_EQ(hs->dictation.segments_of(1), Segments{"first, late"});
  EXPECT_EQ(hs->dictation.segments_of(2), Segments{"second"});
  EXPECT_EQ(hs->payloads("stream-reset"),
            (std::vector<std::string>{R"({"session_id":1})", R"({"session_id":2})"}));
}

TEST_F(RealtimeSessionTest, ServiceAddressesRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string service_base;
    std::string error_kind;
    std::string line;
  };
  const std::vector<Case> cases = {
      // A documentation address: nothing goes there without TLS, the token least of all.
      {"ws://192.0.2.1:80", "ws_connect_failed", "[ElevenLabs] ✗ Connection failed: "},
      {"https://speech.example", "request_build_failed",
       "[ElevenLabs] ✗ Failed to build request: "},
      {"wss://bad host", "request_build_failed", "[ElevenLabs] ✗ Failed to build request: "},
  };
  ASSERT_NO_FATAL_FAILURE(start_peer("speech", Json::object()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service_base);
    ScopedLogCapture log;
    hs = std::make_unique<SpeechHarness>();
    hs->connect_to(peer_http_url(), c.service_base);
    hs->timing->start_dictation_timing(kSession, [](std::string) {});
    auto [audio, receiver] = UnboundedChannel<SpeechPcmBlock>::make();
    audio.send(tone_block(0));
    std::future<void> done = hs->h.runtime.spawn_future(
        cloud_dictation_session(hs->context, std::move(receiver), 48000, 2, kSession));
    ASSERT_EQ(done.wait_for(kRealtimeSessionDeadline), std::future_status::ready);

    EXPECT_EQ(hs->dictation.finalized.load(), kSession);
    EXPECT_EQ(hs->payloads("stream-reset").size(), 1u);
    EXPECT_TRUE(hs->dictation.segments_of(kSession).empty());
    std::string summary;
    hs->timing->finish_dictation_timing(kSession, [&](std::string line) { summary = line; });
    EXPECT_NE(summary.find("outcome=error"), std::string::npos) << summary;
    EXPECT_NE(summary.find("error_kind=" + c.error_kind), std::string::npos) << summary;
    const std::vector<std::string> lines = log.texts();
    EXPECT_EQ(count_lines(lines, c.line), 1u);
    EXPECT_EQ(count_lines(hs->dev_log(), c.line), 1u);
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("speech-token-"), std::string::npos) << line;
    }
    for (const std::string& line : hs->dev_log()) {
      EXPECT_EQ(line.find("speech-token-"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace sondrel::realtime_speech
