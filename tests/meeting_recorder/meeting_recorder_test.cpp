#include "meeting_recorder/meeting_recorder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <numeric>

#include "base/log.hpp"
#include "recorder_fixture.hpp"

namespace sondrel::meeting_recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecorderFixture;
using testing::samples_of;
using testing::u32_at;

std::vector<int16_t> block_of(size_t n, int16_t value) { return std::vector<int16_t>(n, value); }

// One run of the recorder thread, driven tick by tick on the manual clock.
struct Recording {
  RecorderFixture& f;
  SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
  SharedFlag pause = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LevelHistory> levels = std::make_shared<LevelHistory>();
  ChannelReceiver<Chunk> chunks;
  std::optional<StartReply> reply;
  std::thread thread;

  Recording(RecorderFixture& fixture, bool microphone, bool system_audio, bool keep_chunks = true)
      : f(fixture) {
    auto [chunk_sender, chunk_receiver] = make_channel<Chunk>();
    auto [reply_sender, reply_receiver] = make_channel<StartReply>();
    if (keep_chunks) chunks = std::move(chunk_receiver);
    thread = std::thread(run_meeting_recorder, f.services(),
                         RecorderInputs{.app = &f.shell,
                                        .meeting_id = "m1",
                                        .wav_path = f.wav_path(),
                                        .stop_flag = stop,
                                        .pause_flag = pause,
                                        .level_history = levels,
                                        .microphone = microphone,
                                        .system_audio = system_audio,
                                        .chunks = std::move(chunk_sender),
                                        .start_reply = std::move(reply_sender)});
    reply = reply_receiver.receive();
  }
  ~Recording() {
    if (thread.joinable()) end();
  }

  // The thread waits for its next tick.
  void settle() { ASSERT_TRUE(f.clock.wait_for_sleepers(1)); }
  void tick(const std::function<void()>& feed = {}) {
    settle();
    if (feed) feed();
    f.clock.advance(100ms);
  }
  // Lets `duration` of ticks run back to back, then waits for the thread to sleep again.
  void run_for(Clock::Duration duration) {
    settle();
    f.clock.advance(duration);
    settle();
  }
  // Stops while the thread waits for its next tick; that tick still runs.
  void end() {
    settle();
    stop->store(true);
    f.clock.advance(100ms);
    thread.join();
  }
  void feed_mic(int16_t value, size_t n = kFrameSamples) {
    auto block = block_of(n, value);
    f.mic->feed(std::span<const int16_t>(block));
  }
  void feed_speaker(int16_t value, size_t n = kFrameSamples) {
    auto block = block_of(n, value);
    f.speaker->feed(std::span<const int16_t>(block));
  }
};

TEST(RecorderStatusText, WritesKeysInOrderAndLevelsAsShortFloats) {
  EXPECT_EQ(recorder_status_text({.meeting_id = "m1",
                                  .elapsed_seconds = 12,
                                  .mic_level = 0.1f,
                                  .system_level = 0.0f,
                                  .paused = false,
                                  .system_audio = true,
                                  .microphone = true}),
            R"({"meetingId":"m1","elapsedSeconds":12,"micLevel":0.1,"systemLevel":0.0,)"
            R"("paused":false,"systemAudio":true,"microphone":true})");
}

TEST(RunMeetingRecorder, StartFailures) {
  using platform::SampleFormat;
  struct Case {
    std::string name;
    std::function<void(RecorderFixture&)> arrange;
    bool microphone;
    bool system_audio;
    std::string reply;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"no microphone at all",
       [](RecorderFixture& f) {
         f.host.remove_input(f.mic);
         f.host.set_default_input(nullptr);
       },
       true,
       false,
       "No input device found",
       {}},
      {"no input configuration",
       [](RecorderFixture& f) { f.mic->set_default_config(make_error("busy")); },
       true,
       false,
       std::string(kMicrophoneUnavailable),
       {}},
      {"microphone format",
       [](RecorderFixture& f) {
         f.mic->set_default_config(platform::StreamConfig{1, 16000, SampleFormat::kI32});
       },
       true,
       false,
       std::string(kMicrophoneFormatUnsupported),
       {}},
      {"build fails",
       [](RecorderFixture& f) { f.mic->fail_build("no"); },
       true,
       false,
       std::string(kMicrophoneDidntStart),
       {}},
      {"play fails",
       [](RecorderFixture& f) { f.mic->fail_play("no"); },
       true,
       false,
       std::string(kMicrophoneDidntStart),
       {}},
      {"no speakers and no microphone",
       [](RecorderFixture& f) { f.host.set_default_output(nullptr); },
       false,
       true,
       std::string(kNoAudioToRecord),
       {"[Meetings] No speakers or headphones to record from."}},
      {"speaker format",
       [](RecorderFixture& f) {
         f.speaker->set_default_config(platform::StreamConfig{2, 48000, SampleFormat::kU8});
       },
       false,
       true,
       std::string(kNoAudioToRecord),
       {"[Meetings] Unsupported call audio format U8."}},
      {"speaker build fails",
       [](RecorderFixture& f) { f.speaker->fail_build("refused"); },
       false,
       true,
       std::string(kNoAudioToRecord),
       {"[Meetings] refused"}},
      {"wav cannot be created",
       [](RecorderFixture& f) { f.files.fail_nth({platform::FileOp::open}, 1, EACCES); },
       true,
       false,
       std::string(kCouldntSaveRecording),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderFixture f;
    c.arrange(f);
    ScopedLogCapture log;
    Recording r(f, c.microphone, c.system_audio);
    r.thread.join();
    ASSERT_TRUE(r.reply);
    EXPECT_FALSE(r.reply->ready);
    EXPECT_EQ(r.reply->message, c.reply);
    EXPECT_EQ(log.texts(), c.lines);
    EXPECT_EQ(f.mic->live_streams(), 0u);
    EXPECT_EQ(f.speaker->live_streams(), 0u);
    EXPECT_TRUE(f.statuses().empty());
  }
}

TEST(RunMeetingRecorder, MixesBothSourcesIntoTheFileChunksLevelsAndStatuses) {
  RecorderFixture f;
  Recording r(f, true, true);
  ASSERT_TRUE(r.reply && r.reply->ready);
  EXPECT_TRUE(r.reply->system_audio);
  EXPECT_EQ(f.mic->playing_streams(), 1u);
  EXPECT_EQ(f.speaker->playing_streams(), 1u);
  for (int i = 0; i < 2; ++i) {
    r.tick([&] {
      r.feed_mic(16384);
      r.feed_speaker(8192);
    });
  }
  r.settle();
  // The computer's 8192 arrives as 8191 (x / 32768 * 32767, truncated).
  const float system_level = 8191.0f / 32768.0f;
  EXPECT_EQ(r.levels->copy(),
            (std::vector<LevelEntry>{{0.5f, system_level}, {0.5f, system_level}}));
  std::vector<std::string> statuses = f.statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0],
            R"({"meetingId":"m1","elapsedSeconds":0,"micLevel":0.5,"systemLevel":0.24996948,)"
            R"("paused":false,"systemAudio":true,"microphone":true})");
  r.end();

  std::string wav = f.wav_bytes();
  ASSERT_EQ(wav.size(), 44u + 3 * 3200u) << "two fed ticks and the stopping one";
  EXPECT_EQ(u32_at(wav, 40), 3 * 3200u);
  EXPECT_EQ(u32_at(wav, 4), 3 * 3200u + 36u);
  std::vector<int16_t> samples = samples_of(wav);
  EXPECT_TRUE(
      std::all_of(samples.begin(), samples.begin() + 3200, [](int16_t s) { return s == 24575; }));
  EXPECT_TRUE(std::all_of(samples.begin() + 3200, samples.end(), [](int16_t s) { return s == 0; }));
  std::vector<Chunk> chunks;
  while (auto chunk = r.chunks.receive()) chunks.push_back(*chunk);
  ASSERT_EQ(chunks.size(), 3u) << "the channel closes at the end";
  EXPECT_EQ(chunks[0], Chunk(kFrameSamples, 24575));
  EXPECT_EQ(f.mic->live_streams(), 0u);
  EXPECT_EQ(f.speaker->live_streams(), 0u);
  EXPECT_EQ(f.hooks.windows_closed.load(), 1);
}

TEST(RunMeetingRecorder, WithoutTheMicrophoneRecordsTheComputerAlone) {
  RecorderFixture f;
  Recording r(f, false, true);
  ASSERT_TRUE(r.reply && r.reply->ready);
  EXPECT_EQ(f.mic->live_streams(), 0u);
  for (int i = 0; i < 20; ++i) r.tick([&] { r.feed_speaker(-100); });
  r.settle();
  for (const LevelEntry& entry : r.levels->copy()) EXPECT_EQ(entry.mic, 0.0f);
  EXPECT_NE(f.statuses().back().find(R"("micLevel":0.0,)"), std::string::npos);
  EXPECT_NE(f.statuses().back().find(R"("microphone":false})"), std::string::npos);
  r.end();
  std::vector<int16_t> samples = samples_of(f.wav_bytes());
  EXPECT_EQ(samples[0], -99);
  EXPECT_EQ(samples[20 * 1600 - 1], -99);
}

TEST(RunMeetingRecorder, WithoutLoopbackRecordsTheGainedMicrophone) {
  RecorderFixture f;
  f.host.set_default_output(nullptr);
  ScopedLogCapture log;
  Recording r(f, true, true);
  ASSERT_TRUE(r.reply && r.reply->ready);
  EXPECT_FALSE(r.reply->system_audio);
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{"[Meetings] No speakers or headphones to record from."});
  // A quiet talker (level 0.0015, target 1.31): the gain climbs by 5 % a tick from the first.
  for (int i = 0; i < 3; ++i) r.tick([&] { r.feed_mic(50); });
  r.end();
  std::vector<int16_t> samples = samples_of(f.wav_bytes());
  EXPECT_EQ(samples[0], 52);     // 50 * 1.05 truncated
  EXPECT_EQ(samples[1600], 55);  // 50 * 1.1025
  EXPECT_EQ(samples[3200], 57);  // 50 * 1.157625
  EXPECT_NE(f.statuses()[0].find(R"("systemAudio":false)"), std::string::npos);
}

TEST(RunMeetingRecorder, ADictationMutesOnlyTheMicrophone) {
  RecorderFixture f;
  Recording r(f, true, true);
  auto feed = [&] {
    r.feed_mic(16384);
    r.feed_speaker(8192);
  };
  r.tick(feed);
  r.settle();
  f.hooks.dictating = true;
  r.tick(feed);
  r.settle();
  f.hooks.dictating = false;
  r.tick(feed);
  r.settle();
  const float system_level = 8191.0f / 32768.0f;
  EXPECT_EQ(
      r.levels->copy(),
      (std::vector<LevelEntry>{{0.5f, system_level}, {0.0f, system_level}, {0.5f, system_level}}));
  std::vector<std::string> statuses = f.statuses();
  EXPECT_NE(statuses[1].find(R"("micLevel":0.0,"systemLevel":0.24996948)"), std::string::npos);
  r.end();
  std::vector<int16_t> samples = samples_of(f.wav_bytes());
  EXPECT_EQ(samples[0], 24575);
  EXPECT_EQ(samples[1600], 8191);
  EXPECT_EQ(samples[3200], 24575);
}

TEST(RunMeetingRecorder, APauseStopsTheClockTheFileAndTheLevels) {
  RecorderFixture f;
  Recording r(f, true, false);
  r.tick([&] { r.feed_mic(1000); });
  r.run_for(900ms);  // ten ticks: one second recorded
  r.pause->store(true);
  r.run_for(30s);
  std::vector<std::string> statuses = f.statuses();
  ASSERT_EQ(statuses.size(), 310u);
  EXPECT_EQ(r.levels->size(), 10u);
  for (size_t i = 10; i < statuses.size(); ++i) {
    ASSERT_EQ(statuses[i], R"({"meetingId":"m1","elapsedSeconds":1,"micLevel":0.0,)"
                           R"("systemLevel":0.0,"paused":true,"systemAudio":false,)"
                           R"("microphone":true})")
        << i;
  }
  r.pause->store(false);
  r.tick([&] { r.feed_mic(-7); });
  r.settle();
  EXPECT_EQ(r.levels->size(), 11u);
  r.end();
  std::vector<int16_t> samples = samples_of(f.wav_bytes());
  ASSERT_EQ(samples.size(), 12u * 1600u) << "no gap of silence for the pause";
  EXPECT_EQ(samples[0], 1000);
  EXPECT_LT(samples[10 * 1600], 0) << "the first frame after the pause follows at once";
}

TEST(RunMeetingRecorder, TheHeaderCoversWhatTheFiftiethTickFlushed) {
  RecorderFixture f;
  Recording r(f, true, false);
  r.tick([&] { r.feed_mic(3); });
  r.run_for(4800ms);  // tick 49
  std::string early = f.wav_bytes();
  EXPECT_EQ(u32_at(early, 4), 36u);
  EXPECT_EQ(u32_at(early, 40), 0u);
  r.run_for(100ms);  // tick 50
  std::string at_fifty = f.wav_bytes();
  EXPECT_EQ(u32_at(at_fifty, 40), 50u * 3200u);
  EXPECT_EQ(at_fifty.size(), 44u + 50u * 3200u);
  r.run_for(2300ms);  // 7.3 s: the header still says 5 s while more samples follow
  std::string later = f.wav_bytes();
  EXPECT_EQ(u32_at(later, 40), 50u * 3200u);
  EXPECT_GT(later.size(), 44u + 50u * 3200u);
  r.end();
  EXPECT_EQ(u32_at(f.wav_bytes(), 40), 74u * 3200u);
}

TEST(RunMeetingRecorder, ALateThreadCatchesUpTickByTick) {
  RecorderFixture f;
  Recording r(f, true, false);
  r.settle();
  r.feed_mic(5, 1000);
  r.run_for(2s);
  std::vector<std::string> statuses = f.statuses();
  ASSERT_EQ(statuses.size(), 20u);
  EXPECT_NE(statuses.back().find(R"("elapsedSeconds":2,)"), std::string::npos);
  EXPECT_EQ(r.levels->size(), 20u);
  r.end();
  std::vector<int16_t> samples = samples_of(f.wav_bytes());
  ASSERT_EQ(samples.size(), 21u * 1600u);
  EXPECT_EQ(samples[999], 5);
  EXPECT_EQ(samples[1000], 0);
}

// A fragment landing just after its tick: the tick waits for it, so the recording holds no gap
// and every sample once, in order. One later than the wait pads its frame, and leads the next.
TEST(RunMeetingRecorder, AFrameWaitsBrieflyForAFragmentLandingJustAfterItsTick) {
  RecorderFixture f;
  Recording r(f, true, false);
  int16_t next = 10000;  // loud enough to hold the gain at 1
  auto feed = [&](size_t n) {
    std::vector<int16_t> block(n);
    std::iota(block.begin(), block.end(), next);
    next = static_cast<int16_t>(next + n);
    f.mic->feed(std::span<const int16_t>(block));
  };
  r.settle();
  feed(1440);
  f.clock.advance(100ms);
  r.settle();
  EXPECT_TRUE(f.statuses().empty()) << "tick 1 waits for its last fragment";
  feed(160);

  r.settle();
  feed(1440);
  f.clock.advance(100ms);
  r.settle();
  EXPECT_EQ(f.statuses().size(), 1u);
  f.clock.advance(20ms);  // tick 2 waits no longer
  r.settle();
  EXPECT_EQ(f.statuses().size(), 2u);
  feed(160);
  feed(1440);
  f.clock.advance(80ms);
  r.end();

  std::vector<int16_t> expected(4 * kFrameSamples, 0);
  std::iota(expected.begin(), expected.begin() + 3040, int16_t{10000});
  std::iota(expected.begin() + 3200, expected.begin() + 4800, int16_t{13040});
  EXPECT_EQ(samples_of(f.wav_bytes()), expected);
}

TEST(RunMeetingRecorder, DeviceErrorsAreReportedAndTheRecordingGoesOn) {
  RecorderFixture f;
  ScopedLogCapture log;
  Recording r(f, true, true);
  r.tick([&] {
    r.feed_mic(100);
    r.feed_speaker(200);
  });
  r.settle();
  f.mic->raise_error({platform::StreamError::Kind::kDeviceNotAvailable, "unplugged"});
  f.speaker->raise_error({platform::StreamError::Kind::kBackendSpecific, "server hiccup"});
  r.tick([&] { r.feed_speaker(200); });
  r.settle();
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"[Meetings] Microphone error: unplugged",
                                                   "[Meetings] Call audio error: server hiccup"}));
  r.end();
  std::vector<int16_t> samples = samples_of(f.wav_bytes());
  EXPECT_EQ(samples[0], 299);  // 100 + the computer's 199
  EXPECT_EQ(samples[1600], 199);
}

TEST(RunMeetingRecorder, AFailedWriteEndsTheRecordingWithAPlayableFile) {
  RecorderFixture f;
  std::optional<uint64_t> reservation = f.slot.reserve();
  f.slot.name_reservation(*reservation, "m1");
  ScopedLogCapture log;
  Recording r(f, true, false);
  f.files.fail_nth({platform::FileOp::write_at}, 2, ENOSPC);
  for (int i = 0; i < 5; ++i) r.tick([&] { r.feed_mic(static_cast<int16_t>(i + 1)); });
  r.thread.join();  // ended on its own, in tick 5
  EXPECT_TRUE(f.files.fault_fired());
  EXPECT_EQ(log.texts(), std::vector<std::string>{"[Meetings] Couldn't write the recording."});
  EXPECT_EQ(f.statuses().size(), 4u) << "no status for the failed tick";
  EXPECT_EQ(r.levels->size(), 4u);
  auto lock = f.slot.live_meeting_lock();
  EXPECT_TRUE(f.slot.slot(lock)->stopping);
  lock.unlock();
  EXPECT_EQ(f.hooks.windows_closed.load(), 1);
  // The retry at the end wrote what was buffered; the header counts exactly what is there.
  std::string wav = f.wav_bytes();
  EXPECT_EQ(u32_at(wav, 40), wav.size() - 44);
  std::vector<int16_t> samples = samples_of(wav);
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], i / 1600 + 1) << i;
  size_t chunks = 0;
  while (r.chunks.receive()) ++chunks;
  EXPECT_EQ(chunks, 4u);
}

// The real file system for the header; sample writes are only counted, so four hours cost no
// disk.
class CountingFiles final : public platform::FileSystem {
 public:
  Result<platform::FileHandle> open(const fs::path& p, platform::OpenMode m) override {
    return real.open(p, m);
  }
  Result<void> write(platform::FileHandle f, std::string_view b) override {
    return real.write(f, b);
  }
  Result<void> write_at(platform::FileHandle f, uint64_t offset, std::string_view b) override {
    if (offset < 44) return real.write_at(f, offset, b);
    data_bytes += b.size();
    return {};
  }
  Result<void> sync(platform::FileHandle f) override { return real.sync(f); }
  Result<void> close(platform::FileHandle f) override { return real.close(f); }
  Result<void> sync_folder(const fs::path& p) override { return real.sync_folder(p); }
  Result<void> rename(const fs::path& a, const fs::path& b) override { return real.rename(a, b); }
  Result<void> remove(const fs::path& p) override { return real.remove(p); }
  Result<void> make_folder(const fs::path& p) override { return real.make_folder(p); }
  Result<std::vector<std::string>> list_folder(const fs::path& p) override {
    return real.list_folder(p);
  }
  Result<platform::FileStatus> status(const fs::path& p) override { return real.status(p); }
  Result<std::string> read_file(const fs::path& p) override { return real.read_file(p); }
  Result<size_t> read_at(platform::FileHandle f, uint64_t o, std::span<char> b) override {
    return real.read_at(f, o, b);
  }

  platform::FileSystem& real = platform::posix_file_system();
  uint64_t data_bytes = 0;
};

TEST(RunMeetingRecorder, EndsAtTheFourHourLimit) {
  RecorderFixture f;
  CountingFiles counting;
  RecorderServices services = f.services();
  services.files = &counting;
  auto [chunk_sender, chunk_receiver] = make_channel<Chunk>();
  chunk_receiver.reset();  // no live task: the frames are discarded
  auto [reply_sender, reply_receiver] = make_channel<StartReply>();
  auto levels = std::make_shared<LevelHistory>();
  std::thread thread(run_meeting_recorder, services,
                     RecorderInputs{.app = &f.shell,
                                    .meeting_id = "m1",
                                    .wav_path = f.wav_path(),
                                    .stop_flag = std::make_shared<std::atomic<bool>>(false),
                                    .pause_flag = std::make_shared<std::atomic<bool>>(false),
                                    .level_history = levels,
                                    .microphone = true,
                                    .system_audio = false,
                                    .chunks = std::move(chunk_sender),
                                    .start_reply = std::move(reply_sender)});
  ASSERT_TRUE(reply_receiver.receive()->ready);
  ASSERT_TRUE(f.clock.wait_for_sleepers(1));
  f.clock.advance(14401s);
  thread.join();
  EXPECT_EQ(levels->size(), 144000u);
  EXPECT_EQ(counting.data_bytes, 460'800'000u);
  std::vector<shell::fake::EmittedEvent> statuses = f.shell.emitted(kRecorderStatusEvent);
  ASSERT_EQ(statuses.size(), 144000u);
  EXPECT_NE(statuses.back().payload.find(R"("elapsedSeconds":14400,)"), std::string::npos);
  EXPECT_EQ(u32_at(f.wav_bytes(), 40), 460'800'000u);
}

}  // namespace
}  // namespace sondrel::meeting_recorder
