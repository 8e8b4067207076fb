// The local dictation session: blocks fed into its channel, the recording limit, the chunked cut
// and its deadline on a manual clock, and what it delivers against the stand-in speech server.
#include "offline/offline_dictation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "base/base64.hpp"
#include "local_dictation_road.hpp"
#include "offline/engine_status.hpp"
#include "offline/local_cleanup.hpp"
#include "offline/local_transcription.hpp"
#include "offline/local_whisper.hpp"
#include "offline/offline_commands.hpp"
#include "stand_in_server.hpp"

namespace sondrel::offline::testing {
namespace {

using sondrel::testing::wait_until;

TEST(AppendCappedSamples, KeepsWholeFramesBelowTheLimit) {
  struct Case {
    const char* name;
    size_t held;
    size_t block;
    uint64_t limit;
    uint16_t channels;
    size_t kept;
    bool reached;
  };
  for (const Case& c : std::vector<Case>{
           {"2 000 of 4 800 at 120 s of 48 kHz mono", 5'758'000, 4'800, 5'760'000, 1, 5'760'000,
            true},
           {"fits", 10, 5, 100, 1, 15, false},
           {"fills the room exactly", 10, 90, 100, 1, 100, true},
           {"odd room in stereo drops the odd sample", 10, 10, 15, 2, 14, true},
           {"nothing left", 100, 4, 100, 1, 100, true},
           {"channel count 0 counts as 1", 0, 10, 5, 0, 5, true},
       }) {
    PcmSamples samples(c.held, 1);
    PcmSamples block(c.block, 2);
    EXPECT_EQ(append_capped_samples(samples, block, c.limit, c.channels), c.reached) << c.name;
    EXPECT_EQ(samples.size(), c.kept) << c.name;
  }
}

TEST(FormatListeningLimit, GivesMinutesOrSeconds) {
  EXPECT_EQ(format_listening_limit(60), "1 minute");
  EXPECT_EQ(format_listening_limit(120), "2 minutes");
  EXPECT_EQ(format_listening_limit(90), "90 seconds");
  EXPECT_EQ(format_listening_limit(0), "0 minutes");
}

TEST(IsPauseCut, NeedsEightSecondsAndAQuietHalfSecond) {
  struct Case {
    const char* name;
    size_t loud;   // samples of 1000 first
    int16_t tail;  // then half a second of this value, alternating sign
    size_t chunk_start;
    bool cut;
  };
  // 1000 Hz mono: 8 s are 8000 samples, the window 500.
  for (const Case& c :
       std::vector<Case>{{"mean 199", 7'500, 199, 0, true},
                         {"mean 200", 7'500, 200, 0, false},
                         {"quiet before 8 s", 7'000, 0, 0, false},
                         {"8 s counted from the chunk start", 8'000, 0, 1'000, false},
                         {"minimum sample counts 32768", 7'500, -32768, 0, false}}) {
    PcmSamples samples(c.loud, 1000);
    for (int i = 0; i < 500; ++i) {
      samples.push_back(i % 2 ? c.tail : static_cast<int16_t>(c.tail == -32768 ? c.tail : -c.tail));
    }
    EXPECT_EQ(is_pause_cut(samples, c.chunk_start, 1000, 1), c.cut) << c.name;
  }
  EXPECT_FALSE(is_pause_cut(PcmSamples(20'000, 0), 0, 0, 1)) << "no rate, no cut";
}

// The dictation session as a test drives it.
class FakeDictation final : public DictationLink {
 public:
  uint64_t reset_epoch() override { return epoch; }
  uint64_t current_session_id() override { return current; }
  Flags session_flags(uint64_t) override { return flags; }
  void push_transcript_segment(uint64_t session_id, std::string text) override {
    std::lock_guard lock(mutex);
    segments.emplace_back(session_id, std::move(text));
  }
  void raise_finalized_session(uint64_t session_id) override {
    uint64_t seen = mark.load();
    while (seen < session_id && !mark.compare_exchange_weak(seen, session_id)) {
    }
  }
  std::vector<std::pair<uint64_t, std::string>> taken() {
    std::lock_guard lock(mutex);
    return segments;
  }

  std::atomic<uint64_t> epoch{3};
  std::atomic<uint64_t> current{1};
  Flags flags;
  std::atomic<uint64_t> mark{0};
  std::mutex mutex;
  std::vector<std::pair<uint64_t, std::string>> segments;  // guarded by mutex
};

class OfflineDictation : public ::testing::Test {
 protected:
  OfflineDictation() { fixture.catalog = test_catalog(&fixture.system); }

  PcmChannel::Sender spawn(uint32_t rate, uint16_t channels, uint64_t sid = 1) {
    dictation->current = sid;
    return spawn_offline_dictation({engine, *fixture.shell, dictation}, rate, channels, sid);
  }
  bool finalized(uint64_t sid = 1) {
    return wait_until([&] { return dictation->mark.load() >= sid; }, 20s);
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& e : fixture.shell->emitted(kNoticeEvent)) {
      out.push_back(json::parse(e.payload).get<std::string>());
    }
    fixture.shell->clear_emitted();
    return out;
  }
  // The health wait between tries sleeps on the engine's clock, which moves meanwhile.
  Result<void> start_speech(json replies, size_t* record) {
    std::jthread ticking([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        clock.advance(200ms);
        std::this_thread::sleep_for(5ms);
      }
    });
    return start_stand_in(fixture.runtime, engine, stand_in, {{"replies", replies}}, record);
  }
  // The WAV of a recorded request's audio part.
  static std::string wav_of(const json& body) {
    for (const json& m : body["messages"]) {
      if (!m["content"].is_array()) continue;
      for (const json& part : m["content"]) {
        if (part["type"] == "input_audio") {
          return base64_decode(part["input_audio"]["data"].get<std::string>(),
                               Base64Alphabet::kStandard, Base64Padding::kPadded)
              .value_or("");
        }
      }
    }
    return {};
  }

  ManualClock clock;
  StandInRuntime stand_in;
  SondrelSpawner spawner;
  static LocalModelTimings timings() {
    LocalModelTimings t = short_timings();
    t.health_tries = 5000;  // the pauses between tries pass in a few real milliseconds here
    // The stand-in serves one request at a time, as the runtime does: the final request waits
    // for an abandoned chunk's slow reply.
    t.chat_timeout = 20s;
    return t;
  }
  EngineFixture fixture{
      "linux-x86_64",
      LocalServerOptions{
          .spawner = &spawner, .random_u64 = {}, .timings = timings(), .clock = &clock}};
  Engine& engine = *fixture.engine;
  std::shared_ptr<FakeDictation> dictation = std::make_shared<FakeDictation>();
};

TEST_F(OfflineDictation, ReleasesCancelsAndLookupFailuresEndWithTheMark) {
  make_ready(fixture, "essential-quick");
  // Released before any audio: one empty segment.
  spawn(48000, 1).close();
  ASSERT_TRUE(finalized(1));
  EXPECT_EQ(dictation->taken(), (std::vector<std::pair<uint64_t, std::string>>{{1, ""}}));

  // A new press moves the epoch and the session id: the old one stops at its next block and
  // delivers nothing, silently.
  PcmChannel::Sender sender = spawn(48000, 1, 2);
  sender.send(PcmSamples(480, 500));
  dictation->epoch = 4;
  dictation->current = 3;
  sender.send(PcmSamples(480, 500));
  ASSERT_TRUE(finalized(2));
  EXPECT_EQ(dictation->taken().size(), 1u);
  EXPECT_TRUE(notices().empty());

  // The engine stopped while recording (its record, then the epoch): the newest session says so.
  sender = spawn(48000, 1, 4);
  sender.send(PcmSamples(480, 500));
  engine.record_ended_dictation({.session_id = 4, .keep_text = true});
  dictation->epoch = 5;
  sender.send(PcmSamples(480, 500));
  ASSERT_TRUE(finalized(4));
  EXPECT_EQ(notices(), std::vector<std::string>{"Offline dictation cancelled."});
  EXPECT_EQ(dictation->taken().size(), 1u);

  // Phase left "ready" before the release.
  sender = spawn(48000, 1, 5);
  sender.send(PcmSamples(480, 500));
  engine.lock_state()->phase = "off";
  sender.close();
  ASSERT_TRUE(finalized(5));
  EXPECT_EQ(notices(), std::vector<std::string>{"Offline dictation cancelled."});

  engine.lock_state()->pack.reset();
  spawn(48000, 1, 6).send(PcmSamples(10, 1));
  ASSERT_TRUE(finalized(6));
  EXPECT_EQ(notices(), std::vector<std::string>{"No Vantor pipeline selected."});
  EXPECT_EQ(dictation->taken().size(), 1u);
}

TEST_F(OfflineDictation, TheLimitIsShownOnceAndOnlyTheKeptAudioIsRecognised) {
  make_ready(fixture, "test-short");  // 1 s
  size_t record = 0;
  ASSERT_TRUE(start_speech(json::array({{{"content", "kept"}}, {{"status", 500}}}), &record));
  PcmChannel::Sender sender = spawn(8000, 2);
  sender.send(PcmSamples(15'001, 700));  // an odd room of 999 below the 16 000 limit
  sender.send(PcmSamples(1'000, 700));   // 998 of it kept: the odd sample is dropped
  sender.send(PcmSamples(400, 700));
  sender.close();
  ASSERT_TRUE(finalized(1));
  EXPECT_EQ(notices(),
            std::vector<std::string>{
                "Vantor stops listening after 1 seconds. Release to paste what you said."});
  EXPECT_EQ(dictation->taken(), (std::vector<std::pair<uint64_t, std::string>>{{1, "kept"}}));
  std::vector<json> bodies = chat_bodies(stand_in, record);
  ASSERT_EQ(bodies.size(), 1u);
  std::string wav = wav_of(bodies[0]);
  EXPECT_EQ(wav.size(), 44u + 2 * 15'999) << "whole frames only";
  Result<std::string> expected = encode_wav_pcm16(PcmSamples(15'999, 700), 8000, 2);
  EXPECT_TRUE(wav == *expected) << "the device's rate and channels, the kept samples";

  // Another dictation became the newest meanwhile: no limit notice, and the failure is not shown.
  sender = spawn(8000, 2, 2);
  dictation->current = 3;
  sender.send(PcmSamples(20'000, 700));
  sender.close();
  ASSERT_TRUE(finalized(2));
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(dictation->taken().size(), 1u);
  EXPECT_EQ(engine.local_requests_in_flight.load(), 0u);
}

TEST_F(OfflineDictation, AWhisperPipelineRecognisesInProcess) {
  make_ready(fixture, "test-whisper");
  Result<std::shared_ptr<WhisperModel>> model = load_whisper_model(SONDREL_TINY_WHISPER_MODEL);
  ASSERT_TRUE(model) << model.error().message;
  engine.lock_state()->whisper = *model;
  std::ifstream in(SONDREL_SPOKEN_48K_STEREO, std::ios::binary);
  const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Result<WavPcm16> spoken = read_wav_pcm16(wav);
  ASSERT_TRUE(spoken) << spoken.error().message;

  PcmChannel::Sender sender = spawn(spoken->sample_rate, spoken->channels);
  const size_t block = size_t{4800} * spoken->channels;  // 100 ms
  for (size_t at = 0; at < spoken->samples.size(); at += block) {
    const size_t end = std::min(at + block, spoken->samples.size());
    sender.send(PcmSamples(spoken->samples.begin() + static_cast<ptrdiff_t>(at),
                           spoken->samples.begin() + static_cast<ptrdiff_t>(end)));
  }
  sender.close();
  ASSERT_TRUE(finalized(1));
  // The tiny model recognises nothing; its fixed words come back as the one segment.
  std::vector<std::pair<uint64_t, std::string>> taken = dictation->taken();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].first, 1u);
  EXPECT_EQ(taken[0].second, kTinyWhisperWords);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(engine.local_requests_in_flight.load(), 0u);
}

TEST_F(OfflineDictation, ChunksJoinAndASlowOrFailedChunkFallsBackToTheWholeRecording) {
  make_ready(fixture, "test-chunked");
  size_t record = 0;
  ASSERT_TRUE(start_speech(json::array({{{"content", "one"}},
                                        {{"content", "two"}},
                                        {{"content", "three"}},
                                        {{"status", 500}},
                                        {{"content", "whole after a failure"}},
                                        {{"delay_ms", 2500}, {"content", "late"}},
                                        {{"content", "whole after a slow chunk"}}}),
                           &record));
  // 1000 Hz mono: 8 s of speech, then a quiet half second, cuts.
  auto speak_and_pause = [](PcmChannel::Sender& s) {
    s.send(PcmSamples(8'000, 1000));
    s.send(PcmSamples(500, 199));
  };
  PcmChannel::Sender sender = spawn(1000, 1);
  speak_and_pause(sender);
  speak_and_pause(sender);
  sender.send(PcmSamples(3'000, 1000));
  sender.close();
  ASSERT_TRUE(finalized(1));
  EXPECT_EQ(dictation->taken().back(), (std::pair<uint64_t, std::string>{1, "one two three"}));
  std::vector<json> bodies = chat_bodies(stand_in, record);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(wav_of(bodies[0]).size(), 44u + 2 * 8'500);
  EXPECT_EQ(wav_of(bodies[2]).size(), 44u + 2 * 3'000);

  sender = spawn(1000, 1, 2);
  speak_and_pause(sender);
  speak_and_pause(sender);  // chunking is off: no second chunk request
  sender.close();
  ASSERT_TRUE(finalized(2));
  EXPECT_EQ(dictation->taken().back(),
            (std::pair<uint64_t, std::string>{2, "whole after a failure"}));
  bodies = chat_bodies(stand_in, record);
  ASSERT_EQ(bodies.size(), 5u);
  EXPECT_EQ(wav_of(bodies[4]).size(), 44u + 2 * 17'000);

  sender = spawn(1000, 1, 3);
  speak_and_pause(sender);
  ASSERT_TRUE(wait_until([&] { return chat_bodies(stand_in, record).size() == 6; }, 20s));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(4s);  // the chunk's deadline; its request is given up
  ASSERT_TRUE(wait_until([&] { return engine.local_requests_in_flight.load() == 0; }, 20s));
  sender.send(PcmSamples(1'000, 1000));
  sender.close();
  ASSERT_TRUE(finalized(3));
  EXPECT_EQ(dictation->taken().back(),
            (std::pair<uint64_t, std::string>{3, "whole after a slow chunk"}));
  EXPECT_TRUE(notices().empty()) << "chunk failures are silent";
}

TEST_F(OfflineDictation, ADirectPipelineUsesTheSinglePassOnlyForAPlainDictation) {
  make_ready(fixture, "essential-natural");
  size_t record = 0;
  ASSERT_TRUE(start_speech(json::array({{{"content", "Plain."}},
                                        {{"content", "Command."}},
                                        {{"content", "Translate."}},
                                        {{"raw_body", "garbage"}}}),
                           &record));
  struct Case {
    DictationLink::Flags flags;
    std::string text;
    bool single_pass;
  };
  const std::vector<Case> cases = {{{false, false}, "Plain.", true},
                                   {{true, false}, "Command.", false},
                                   {{false, true}, "Translate.", false}};
  uint64_t sid = 10;
  for (const Case& c : cases) {
    dictation->flags = c.flags;
    engine.direct_cleaned_session = 0;
    PcmChannel::Sender sender = spawn(16000, 1, sid);
    sender.send(PcmSamples(1600, 300));
    sender.close();
    ASSERT_TRUE(finalized(sid));
    EXPECT_EQ(dictation->taken().back(), (std::pair<uint64_t, std::string>{sid, c.text}));
    EXPECT_EQ(engine.direct_cleaned_session.load(), c.single_pass ? sid : 0u) << c.text;
    std::string prompt = chat_bodies(stand_in, record).back()["messages"][0]["content"][1]["text"];
    EXPECT_EQ(prompt.starts_with("Transcribe this audio as clean written dictation."),
              c.single_pass)
        << prompt;
    EXPECT_EQ(prompt.starts_with("Transcribe this audio faithfully"), !c.single_pass) << prompt;
    ++sid;
  }

  dictation->flags = {};
  PcmChannel::Sender sender = spawn(16000, 1, sid);
  sender.send(PcmSamples(1600, 300));
  sender.close();
  ASSERT_TRUE(finalized(sid));
  std::vector<std::string> shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].starts_with("Could not read the local model's response: ")) << shown[0];
  EXPECT_EQ(dictation->taken().back().first, sid - 1) << "no segment";
  EXPECT_EQ(engine.direct_cleaned_session.load(), 0u);
}

// The engine stopped at each stage of a local dictation, through the application's wiring:
// what the user sees, what is kept for copying, and that nothing is pasted. One test per stage,
// since each starts its own model servers.
enum class StopStage { kRecording, kFinalRequest, kCleanup };
struct EngineStopCase {
  const char* name;
  StopStage stage;
  std::string pack;
  std::optional<json> speech;  // none: no server, the recording never reaches one
  std::optional<json> text;
  bool kept;                // the text is kept for copying, with "speech-recovery"
  bool signed_out = false;  // the account signs out instead of the engine stopping
};

void PrintTo(const EngineStopCase& c, std::ostream* os) { *os << c.name; }

json slow_reply() { return json::array({{{"delay_ms", 3000}, {"content", "too late"}}}); }

class OfflineDictationEngineStop : public ::testing::TestWithParam<EngineStopCase> {};

INSTANTIATE_TEST_SUITE_P(
    Stages, OfflineDictationEngineStop,
    ::testing::Values(EngineStopCase{"WhileRecording", StopStage::kRecording, "essential-quick",
                                     std::nullopt, std::nullopt, false},
                      EngineStopCase{"DuringTheFinalRequest", StopStage::kFinalRequest,
                                     "essential-quick", slow_reply(), std::nullopt, false},
                      EngineStopCase{"DuringTheCleanup", StopStage::kCleanup, "enhanced-polished",
                                     json::array({{{"content", "um i use eye phone my sig"}}}),
                                     slow_reply(), true},
                      EngineStopCase{"SignedOutDuringTheCleanup", StopStage::kCleanup,
                                     "enhanced-polished",
                                     json::array({{{"content", "um i use eye phone my sig"}}}),
                                     slow_reply(), false, true}),
    [](const ::testing::TestParamInfo<EngineStopCase>& info) { return info.param.name; });

TEST_P(OfflineDictationEngineStop, TellsTheUserKeepsAHeldTextAndPastesNothing) {
  const EngineStopCase& c = GetParam();
  LocalDictationRoad road;
  ASSERT_TRUE(road.start(c.pack, c.speech, c.text));
  std::shared_ptr<platform::fake::FakeAudioDevice> mic =
      road.platform.audio_host.add_input("Desk Mic");
  const uint64_t sid = road.press();
  ASSERT_TRUE(road.session().is_local_session(sid));
  ASSERT_TRUE(wait_until([&] { return mic->playing_streams() == 1; }, kRoadDeadline));
  std::vector<float> tone(480, 0.25f);
  for (int i = 0; i < 50; ++i) mic->feed(std::span<const float>(tone));
  Engine& engine = road.engine();
  if (c.stage != StopStage::kRecording) {
    road.release();
    auto cleaning = [&] {
      for (const std::string& line : road.payloads("dev-log")) {
        if (line.find("[Paste] Starting final cleanup") != std::string::npos) return true;
      }
      return false;
    };
    ASSERT_TRUE(wait_until(
        [&] {
          return engine.local_requests_in_flight.load() == 1 &&
                 (c.stage != StopStage::kCleanup || cleaning());
        },
        kRoadDeadline));
  }

  if (c.signed_out) {
    offline_account_changed(engine, road.app.shell.get(), std::nullopt);
  } else {
    ASSERT_TRUE(sondrel::testing::run_task(road.app.core->runtime,
                                           stop_local_engine(engine, *road.app.shell)));
  }
  ASSERT_TRUE(road.closed(sid));
  ASSERT_TRUE(wait_until([&] { return road.session().finalized_session() >= sid; }, kRoadDeadline));
  EXPECT_EQ(engine.local_requests_in_flight.load(), 0u);
  EXPECT_TRUE(road.clipboard_texts().empty()) << "nothing is pasted";
  std::vector<bridge::Record> history = road.history_records();
  std::vector<std::string> notices = road.notices();
  if (c.kept) {
    EXPECT_EQ(road.payloads("speech-recovery"),
              std::vector<std::string>{
                  R"({"sessionId":)" + std::to_string(sid) +
                  R"(,"message":"Offline dictation cancelled.","action":"Copy original"})"});
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "um i use iPhone Best regards, Ada")
        << "the text the finishing held: dictionary spellings and snippets applied";
    EXPECT_FALSE(history[0].pasted);
    EXPECT_EQ(history[0].reason, "Offline dictation cancelled");
    // The cleanup request that the stop cut off says so, as every cleanup failure does.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].ends_with(kCleanupFallbackNotice)) << notices[0];
  } else {
    EXPECT_TRUE(road.payloads("speech-recovery").empty());
    EXPECT_TRUE(history.empty());
    if (c.stage == StopStage::kCleanup) {
      ASSERT_EQ(notices.size(), 2u);
      EXPECT_TRUE(notices[0].ends_with(kCleanupFallbackNotice)) << notices[0];
      notices.erase(notices.begin());
    }
    EXPECT_EQ(notices, std::vector<std::string>{"Offline dictation cancelled."});
  }
}

TEST(LocalMeetingAiReady, NeedsTheOwnerReadyAndACleanupOrDirectPipeline) {
  EngineFixture fixture;
  struct Case {
    const char* pack;
    bool ready;
  };
  for (const Case& c : std::vector<Case>{{"enhanced-polished", true},
                                         {"essential-natural", true},
                                         {"essential-quick", false},
                                         {"essential-clear", false},
                                         {"unknown", false}}) {
    make_ready(fixture, c.pack);
    EXPECT_EQ(local_meeting_ai_ready(*fixture.engine), c.ready) << c.pack;
  }
  make_ready(fixture, "enhanced-polished");
  fixture.host.sign_in("user-2");
  EXPECT_FALSE(local_meeting_ai_ready(*fixture.engine));
  fixture.host.sign_in("user-1");
  fixture.engine->lock_state()->phase = "standby";
  EXPECT_FALSE(local_meeting_ai_ready(*fixture.engine));
}

}  // namespace
}  // namespace sondrel::offline::testing
