// A recording's live transcription task from its first chunk to the finished meeting.
#include "meeting_recorder/live/live_transcript.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "live_fixture.hpp"
#include "offline/engine.hpp"
#include "offline/local_transcription.hpp"
#include "offline/offline_lifecycle.hpp"
#include "offline/stand_in_server.hpp"

namespace sondrel::meeting_recorder {
namespace {

using testing::chunk_runs;
using testing::LiveMeetingFixture;
using testing::ScriptedTranscriber;

// What the end of the recording finds when it starts the summary.
struct SummaryCall {
  std::string user_id;
  std::string meeting_id;
  bool import_finished_sent = false;
  bool slot_empty = false;
  size_t retention_runs = 0;
  std::optional<std::string> status;
};

class RecordingSummary final : public MeetingSummaryStarter {
 public:
  RecordingSummary(LiveMeetingFixture& f, LiveMeetingSlot& slot) : f_(f), slot_(slot) {}
  void start_meeting_summary(shell::Shell*, const std::string& user_id,
                             const std::string& meeting_id) override {
    std::lock_guard lock(f_.store.hooks.mutex);
    calls.push_back({.user_id = user_id,
                     .meeting_id = meeting_id,
                     .import_finished_sent = !f_.store.shell.emitted("import-finished").empty(),
                     .slot_empty = !slot_.is_meeting_recording(),
                     .retention_runs = f_.store.hooks.retention_runs.size(),
                     .status = std::nullopt});
  }
  std::vector<SummaryCall> calls;

 private:
  LiveMeetingFixture& f_;
  LiveMeetingSlot& slot_;
};

// A fake cloud phase: the chunks taken to the end (the recorder's levels are then all there),
// then one paragraph and one notice.
struct FakeCloud {
  int runs = 0;
  size_t chunks_taken = 0;
  Runtime* runtime = nullptr;
  Task<void> run(ChannelReceiver<Chunk> chunks, LiveTranscriptOutput& output) {
    ++runs;
    auto receiver = std::make_shared<ChannelReceiver<Chunk>>(std::move(chunks));
    while (co_await next_chunk(*runtime, receiver)) ++chunks_taken;
    output.save_live_paragraph(0.0, 2.5, "From the cloud.");
    output.set_meeting_notice("A notice.");
  }
};

struct TaskFixture {
  explicit TaskFixture(meetings::MeetingMode mode = meetings::MeetingMode::local)
      : f(true, mode), summary(f, slot) {
    cloud.runtime = &f.runtime;
    std::optional<uint64_t> reservation = slot.reserve();
    slot.name_reservation(*reservation, f.meeting_id);
    ActiveMeeting live;
    live.meeting_id = f.meeting_id;
    live.level_history = f.context.level_history;
    live.name_sightings = f.context.name_sightings;
    live.stopping = true;
    EXPECT_TRUE(slot.fill_reservation(*reservation, std::move(live)));
  }

  LiveTranscriptServices services() {
    return {.store = f.store.store.get(),
            .slot = &slot,
            .runtime = &f.runtime,
            .local = &local,
            .summary = &summary,
            .cloud_phase = [this](shell::Shell* app, ChannelReceiver<Chunk> chunks,
                                  LiveTranscriptOutput& output) {
              EXPECT_EQ(app, &f.store.shell);
              return cloud.run(std::move(chunks), output);
            }};
  }

  // What the start command hands over: a recorder thread that records `entries` level pairs,
  // sends `chunks` and ends.
  LiveTranscriptStart start(bool cloud_mode, size_t entries, std::vector<Chunk> chunks) {
    auto [sender, receiver] = make_channel<Chunk>();
    std::shared_ptr<LevelHistory> levels = f.context.level_history;
    std::thread recorder(
        [levels, entries, chunks = std::move(chunks), sender = std::move(sender)]() mutable {
          for (size_t i = 0; i < entries; ++i) levels->append({0.3f, 0.0f});
          for (Chunk& c : chunks) sender.send(std::move(c));
        });
    ++guards_held;
    return {.app = &f.store.shell,
            .user_id = std::string(testing::kUserId),
            .meeting_id = f.meeting_id,
            .level_history = f.context.level_history,
            .name_sightings = f.context.name_sightings,
            .system_audio = true,
            .guard = std::shared_ptr<void>(nullptr, [this](void*) { --guards_held; }),
            .cloud = cloud_mode,
            .chunks = std::move(receiver),
            .recorder_thread = std::move(recorder)};
  }

  LiveMeetingFixture f;
  LiveMeetingSlot slot;
  ScriptedTranscriber local;
  RecordingSummary summary;
  FakeCloud cloud;
  std::atomic<int> guards_held{1};  // one held elsewhere before the recording
};

TEST(LiveTranscript, TheEndOfARecordingFinishesTheMeeting) {
  struct Case {
    const char* what;
    meetings::MeetingMode mode;
    size_t entries;
    std::vector<std::pair<int, int16_t>> chunks;
    std::vector<meetings::Turn> turns;
    std::optional<std::string> notice;
  };
  const std::vector<Case> cases = {
      // The live paragraph ends after the levels do: the length is the levels' all the same.
      {"local",
       meetings::MeetingMode::local,
       25,
       {{40, 3000}},
       {{"s1", 0.0, 4.0, "Hello."}},
       std::nullopt},
      {"hybrid",
       meetings::MeetingMode::hybrid,
       37,
       {{35, 3000}, {5, 0}, {10, 3000}},
       // Past the levels' end nobody is heard: the other side's, nobody named.
       {{"s1", 0.0, 4.0, "Hello."}, {"s2", 4.0, 5.0, "Again."}},
       std::nullopt},
      {"local, stopped before any audio", meetings::MeetingMode::local, 0, {}, {}, std::nullopt},
      {"cloud",
       meetings::MeetingMode::cloud,
       9,
       {{12, 3000}},
       {{"s1", 0.0, 2.5, "From the cloud."}},
       "A notice."},
  };
  for (const Case& c : cases) {
    TaskFixture t(c.mode);
    t.local.answers = {std::string("Hello."), std::string("Again.")};
    const bool cloud = c.mode == meetings::MeetingMode::cloud;
    LiveTranscriptTasks tasks(t.services());
    tasks.run_live_transcript(t.start(cloud, c.entries, chunk_runs(c.chunks)));
    tasks.wait_for_live_tasks();

    meetings::Meeting m = t.f.meeting();
    EXPECT_EQ(m.status, "ready") << c.what;
    EXPECT_EQ(m.duration_seconds, static_cast<double>(c.entries) / 10.0) << c.what;
    EXPECT_EQ(m.turns, c.turns) << c.what;
    EXPECT_EQ(m.status_message, c.notice) << c.what;
    EXPECT_EQ(t.cloud.runs, cloud ? 1 : 0) << c.what;
    if (cloud) {
      EXPECT_EQ(t.cloud.chunks_taken, 12u) << c.what;
    }
    EXPECT_EQ(t.local.wavs.size(), cloud ? 0u : c.turns.size()) << c.what;
    EXPECT_FALSE(t.slot.is_meeting_recording()) << c.what;
    EXPECT_EQ(t.guards_held.load(), 1) << c.what;

    // "import-finished" comes last, once, after the meeting's final change and the slot emptied;
    // the summary follows it and the retention follows the summary.
    std::vector<shell::fake::EmittedEvent> events = t.f.store.shell.emitted();
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_EQ(events.back().event, "import-finished") << c.what;
    EXPECT_FALSE(events.back().target) << c.what;
    EXPECT_EQ(events.back().payload,
              R"({"meetingId":")" + t.f.meeting_id + R"(","outcome":"done"})")
        << c.what;
    ASSERT_GE(events.size(), 2u) << c.what;
    EXPECT_EQ(events[events.size() - 2].event, "meeting-updated") << c.what;
    EXPECT_EQ(t.f.store.shell.emitted("import-finished").size(), 1u) << c.what;
    EXPECT_TRUE(t.f.store.shell.emitted("import-progress").empty()) << c.what;
    ASSERT_EQ(t.summary.calls.size(), 1u) << c.what;
    const SummaryCall& call = t.summary.calls[0];
    EXPECT_EQ(call.user_id, testing::kUserId);
    EXPECT_EQ(call.meeting_id, t.f.meeting_id);
    EXPECT_TRUE(call.import_finished_sent) << c.what;
    EXPECT_TRUE(call.slot_empty) << c.what;
    EXPECT_EQ(call.retention_runs, 0u) << c.what;
    EXPECT_EQ(t.f.store.hooks.retention_runs, std::vector<std::string>{"user-1"}) << c.what;
  }
}

TEST(LiveTranscript, ALivePhaseThatFailsStillFinishesTheRecording) {
  TaskFixture t(meetings::MeetingMode::cloud);
  LiveTranscriptServices services = t.services();
  services.cloud_phase = [](shell::Shell*, ChannelReceiver<Chunk>,
                            LiveTranscriptOutput&) -> Task<void> {
    throw std::runtime_error("socket gone");
    co_return;
  };
  ScopedLogCapture log;
  LiveTranscriptTasks tasks(services);
  tasks.run_live_transcript(t.start(true, 30, chunk_runs({{30, 3000}})));
  tasks.wait_for_live_tasks();
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{"[Meetings] Live transcription stopped: socket gone"});
  EXPECT_EQ(t.f.meeting().status, "ready");
  EXPECT_EQ(t.f.meeting().duration_seconds, 3.0);
  EXPECT_FALSE(t.slot.is_meeting_recording());
  EXPECT_EQ(t.f.store.shell.emitted("import-finished").size(), 1u);
  EXPECT_EQ(t.guards_held.load(), 1);
}

TEST(LiveTranscript, AMeetingWithoutAFolderOnlyEmptiesTheSlot) {
  TaskFixture t;
  // A store that cannot name the data folder, so no meeting folder can be found.
  meetings::MeetingStore no_folder(
      {.paths = Paths([](std::string_view) { return std::optional<std::string>(); }),
       .files = t.f.store.faulty.get(),
       .clock = &t.f.store.clock,
       .hooks = &t.f.store.hooks,
       .random = {}});
  LiveTranscriptServices services = t.services();
  services.store = &no_folder;
  t.local.answers = {std::string("Hello.")};
  LiveTranscriptTasks tasks(services);
  const std::string before = t.f.store.document(t.f.meeting_id);
  tasks.run_live_transcript(t.start(false, 20, chunk_runs({{40, 3000}})));
  tasks.wait_for_live_tasks();
  EXPECT_FALSE(t.slot.is_meeting_recording());
  EXPECT_EQ(t.f.store.document(t.f.meeting_id), before);
  EXPECT_EQ(t.f.meeting().status, "recording");
  EXPECT_TRUE(t.f.store.shell.emitted("import-finished").empty());
  EXPECT_TRUE(t.summary.calls.empty());
  EXPECT_TRUE(t.f.store.hooks.retention_runs.empty());
  EXPECT_EQ(t.guards_held.load(), 1);
}

TEST(LiveTranscript, AFailedStopChangeIsLoggedAndTheEndGoesOn) {
  TaskFixture t;
  t.f.store.faulty->fail_nth({platform::FileOp::rename}, 1, EIO);
  ScopedLogCapture log;
  LiveTranscriptTasks tasks(t.services());
  tasks.run_live_transcript(t.start(false, 5, {}));
  tasks.wait_for_live_tasks();
  std::vector<std::string> lines = log.texts();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("[Meetings] Couldn't update the meeting: ", 0), 0u) << lines[0];
  EXPECT_FALSE(t.slot.is_meeting_recording());
  EXPECT_EQ(t.f.store.shell.emitted("import-finished").size(), 1u);
  EXPECT_EQ(t.summary.calls.size(), 1u);
  EXPECT_EQ(t.f.store.hooks.retention_runs.size(), 1u);
}

TEST(LiveTranscript, TasksAreCountedUntilTheyEnd) {
  TaskFixture t;
  LiveTranscriptTasks tasks(t.services());
  auto [sender, receiver] = make_channel<Chunk>();
  LiveTranscriptStart start = t.start(false, 3, {});
  start.chunks = std::move(receiver);  // still open: the recording goes on
  tasks.run_live_transcript(std::move(start));
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    tasks.wait_for_live_tasks();
    waited = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(waited.load());
  EXPECT_EQ(t.guards_held.load(), 2);
  sender.reset();  // the recording stops
  waiter.join();
  EXPECT_TRUE(waited.load());
  EXPECT_EQ(t.guards_held.load(), 1);
  EXPECT_EQ(t.f.meeting().status, "ready");
}

// The local live transcript through the offline engine's own transcription on the stand-in
// model server, which scripts the texts and a failure and keeps every recording it got.
TEST(LiveTranscriptOnTheEngine, TheModelServerHearsTheCutPieces) {
  offline::testing::StandInRuntime stand_in;
  offline::testing::SondrelSpawner spawner;
  offline::testing::EngineFixture engine{
      "linux-x86_64",
      offline::testing::LocalServerOptions{
          .spawner = &spawner, .random_u64 = {}, .timings = offline::testing::short_timings()}};
  engine.catalog = offline::testing::test_catalog(&engine.system);
  offline::testing::make_ready(engine, "essential-quick");
  using offline::testing::json;
  size_t record = 0;
  ASSERT_TRUE(offline::testing::start_stand_in(
      engine.runtime, *engine.engine, stand_in,
      {{"replies", json::array({{{"content", "en<asr_text> Good morning.<|im_end|>"}},
                                {{"status", 500}, {"content", "busy"}},
                                {{"content", "en<asr_text>[music]<|im_end|>"}},
                                {{"content", "en<asr_text>Bye.<|im_end|>"}}})}},
      &record));
  offline::Engine& e = *engine.engine;

  TaskFixture t;
  EngineLocalTranscriber local(e);
  LiveTranscriptServices services = t.services();
  services.local = &local;
  LiveTranscriptTasks tasks(services);
  // Speech, speech the server fails, 4 s of silence, music, and speech cut by the stop.
  const std::vector<Chunk> chunks =
      chunk_runs({{35, 3000}, {5, 0}, {35, 4000}, {5, 0}, {40, 0}, {35, 2500}, {5, 0}, {10, 3000}});
  const uint64_t before = e.in_flight_count.load();
  LiveTranscriptStart start = t.start(false, 170, chunks);
  start.guard = std::make_shared<offline::LocalActivityGuard>(
      offline::acquire_local_activity(e, *engine.shell));
  EXPECT_EQ(e.in_flight_count.load(), before + 1);
  ScopedLogCapture log;
  tasks.run_live_transcript(std::move(start));
  tasks.wait_for_live_tasks();
  EXPECT_EQ(e.in_flight_count.load(), before);

  meetings::Meeting m = t.f.meeting();
  const std::vector<meetings::Turn> expected = {{"s1", 0.0, 4.0, "Good morning."},
                                                {"s1", 4.0, 8.0, std::nullopt},
                                                {"s1", 16.0, 17.0, "Bye."}};
  EXPECT_EQ(m.turns, expected);
  EXPECT_EQ(m.status, "ready");
  EXPECT_EQ(m.duration_seconds, 17.0);
  std::vector<std::string> lines = log.texts();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[Meetings] Live transcription failed: ", 0), 0u) << lines[0];

  // One request per piece that is not silent, each the piece's samples as 16 kHz mono WAV.
  std::vector<json> bodies = offline::testing::chat_bodies(stand_in, record);
  const std::vector<std::pair<size_t, size_t>> pieces = {{0, 40}, {40, 80}, {120, 160}, {160, 170}};
  ASSERT_EQ(bodies.size(), pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::vector<int16_t> samples;
    for (size_t c = pieces[i].first; c < pieces[i].second; ++c) {
      samples.insert(samples.end(), chunks[c].begin(), chunks[c].end());
    }
    Result<std::string> sent = base64_decode(
        bodies[i]["messages"][1]["content"][0]["input_audio"]["data"].get<std::string>(),
        Base64Alphabet::kStandard, Base64Padding::kPadded);
    ASSERT_TRUE(sent) << i;
    Result<std::string> wav = offline::encode_wav_pcm16(samples, 16000, 1);
    ASSERT_TRUE(wav);
    EXPECT_EQ(*sent, *wav) << i;
  }
  EXPECT_EQ(e.local_requests_in_flight.load(), 0u);
}

}  // namespace
}  // namespace sondrel::meeting_recorder
