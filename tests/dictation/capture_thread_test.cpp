#include "dictation/capture_thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_fixture.hpp"
#include "base/log.hpp"
#include "dictation/capture.hpp"
#include "dictation/session_payloads.hpp"
#include "platform/fake/fake_audio.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_media_sessions.hpp"
#include "platform/fake/fake_sound_player.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::dictation {
namespace {

using testing::kGenerous;
using testing::session_payload;

using platform::SampleFormat;
using platform::StreamConfig;
using platform::StreamError;
using platform::fake::FakeAudioDevice;
using platform::fake::FakeAudioHost;
using sondrel::testing::wait_until;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using Receiver = UnboundedChannel<PcmBlock>::Receiver;

struct EngineStart {
  uint32_t sample_rate;
  uint16_t channels;
  uint64_t session_id;
  friend bool operator==(const EngineStart&, const EngineStart&) = default;
};

// A session whose capture starter is the real one, on a fake audio host; the realtime client is
// replaced by one that hands its audio channel to the test.
struct CaptureHarness : DictationNotices, Finishing {
  app::testing::AppFixture app;
  platform::fake::FakeMediaSessions media;
  platform::fake::FakeSoundPlayer sound;
  platform::fake::FakeClipboard clipboard;
  CuePlayer cues{app.core->sound_effects, sound};
  FakeAudioHost host;
  StandInNeighbours stand_ins{*app.shell, clipboard};

  // Script.
  std::atomic<bool> hold_engine_until_release{false};
  std::atomic<bool> hold_notices{false};

  // Record, written from any thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<EngineStart> engines;
  std::vector<Receiver> receivers;
  std::vector<std::vector<float>> levels;
  std::vector<std::string> notices;
  std::vector<FinishingJob> jobs;

  std::unique_ptr<DictationSession> session;

  CaptureHarness() {
    CloudDictationRunner runner = [this](Receiver audio, uint32_t rate, uint16_t channels,
                                         uint64_t sid) {
      {
        std::lock_guard lock(mutex);
        engines.push_back({rate, channels, sid});
        receivers.push_back(std::move(audio));
        changed.notify_all();
      }
      if (hold_engine_until_release) {
        EXPECT_TRUE(wait_until([this] { return !session->is_dictation_recording(); }, kGenerous));
      }
    };
    DictationNeighbours h(stand_ins);
    h.notices = this;
    h.finishing = this;
    h.start_capture = make_microphone_capture_starter({
        .shell = *app.shell,
        .host = host,
        .start_engine = make_engine_starter(runner),
        .level_meter =
            [this](const LevelBlock& block) {
              std::lock_guard lock(mutex);
              levels.emplace_back(block.samples.begin(), block.samples.end());
              EXPECT_EQ(block.channels, 2);
              EXPECT_EQ(block.sample_rate, 48000u);
              return true;
            },
        .reset_visualizer = nullptr,
    });
    session = std::make_unique<DictationSession>(*app.core, *app.shell,
                                                 DictationDevices{media, cues}, std::move(h));
  }

  void emit_offline_notice(const std::string& m) override {
    std::unique_lock lock(mutex);
    notices.push_back(m);
    changed.notify_all();
    changed.wait_for(lock, kGenerous, [this] { return !hold_notices; });
  }
  void show_visualizer_for_notice() override {}
  void finalize_and_paste(FinishingJob job) override {
    std::lock_guard lock(mutex);
    jobs.push_back(job);
    changed.notify_all();
  }
  void record_recent_dictation(RecentDictation) override {}

  template <typename T>
  std::vector<T> copy(const std::vector<T>& list) {
    std::lock_guard lock(mutex);
    return list;
  }
  void release_notices() {
    std::lock_guard lock(mutex);
    hold_notices = false;
    changed.notify_all();
  }
  Receiver take_receiver() {
    std::lock_guard lock(mutex);
    Receiver r = std::move(receivers.at(0));
    receivers.erase(receivers.begin());
    return r;
  }

  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& e : app.shell->emitted(event)) out.push_back(e.payload);
    return out;
  }
  // The summary line of the session's timing record, closed now.
  std::string timing_line(uint64_t sid) {
    session->finish_dictation_timing(sid);
    for (const std::string& p : payloads("dev-log")) {
      if (p.find("[DictationTiming] session=" + std::to_string(sid)) != std::string::npos) {
        return p;
      }
    }
    return "";
  }
};

Task<std::vector<PcmBlock>> drain(Receiver audio) {
  std::vector<PcmBlock> blocks;
  while (std::optional<PcmBlock> block = co_await audio.receive()) blocks.push_back(*block);
  co_return blocks;
}

// The captured lines of `stream`, without time, that are among `wanted`, in order.
std::vector<std::string> lines_among(const ScopedLogCapture& log, int stream,
                                     const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const ScopedLogCapture::Line& line : log.lines()) {
    std::string text = line.text.substr(line.text.find("] ") + 2);
    if (line.stream == stream && std::find(wanted.begin(), wanted.end(), text) != wanted.end()) {
      out.push_back(text);
    }
  }
  return out;
}

TEST(CaptureThread, StereoMicrophoneBlocksReachTheEngineUntilRelease) {
  ScopedLogCapture log;
  CaptureHarness h;
  // The saved microphone, not the system default, is recorded.
  std::shared_ptr<FakeAudioDevice> laptop = h.host.add_input("Laptop Mic");
  std::shared_ptr<FakeAudioDevice> mic =
      h.host.add_input("USB Mic", {2, 48000, SampleFormat::kF32});
  h.app.settings().set("inputDevice", "USB Mic");

  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  // The start is logged just after the stream plays: blocks are fed once it is, since one fed in
  // between would log its first frame ahead of it on a loaded machine.
  ASSERT_TRUE(wait_until(
      [&] {
        const std::vector<std::string> texts = log.texts();
        return std::ranges::count(texts, "Audio stream started successfully.") == 1;
      },
      kGenerous));
  ASSERT_EQ(mic->playing_streams(), 1u);
  EXPECT_EQ(laptop->live_streams(), 0u);
  const std::vector<float> first{1.5f, -1.0f, 0.99999f, 0.0f};
  const std::vector<float> second{0.25f, -0.5f};
  EXPECT_EQ(mic->feed(std::span<const float>(first)), 1u);
  EXPECT_EQ(mic->feed(std::span<const float>(second)), 1u);
  h.session->on_hotkey_released();

  // Once the release has returned the stream is gone: nothing more is delivered.
  EXPECT_EQ(mic->live_streams(), 0u);
  EXPECT_EQ(mic->feed(std::span<const float>(first)), 0u);

  EXPECT_THAT(h.copy(h.engines), ElementsAre(EngineStart{48000, 2, 1}));
  std::vector<PcmBlock> blocks =
      sondrel::testing::run_task(h.app.core->runtime, drain(h.take_receiver()));
  EXPECT_THAT(blocks, ElementsAre(PcmBlock{32767, -32767, 32766, 0}, PcmBlock{8191, -16383}));
  EXPECT_THAT(h.copy(h.levels), ElementsAre(std::vector<float>{1.5f, -1.0f, 0.99999f, 0.0f},
                                            std::vector<float>{0.25f, -0.5f}));

  const std::vector<std::string> expected{
      "Initializing audio capture...",
      "Using input device: USB Mic",
      "Default input config: StreamConfig { channels: 2, sample_rate: 48000, sample_format: F32 }",
      "[Dictation] Starting ElevenLabs transcription: sample_rate=48000 channels=2",
      "Audio stream started successfully.",
      "[Visualizer] First local microphone frame emitted for session 1.",
      "[Dictation] First audio chunk forwarded to transcription backend.",
      "Audio stream thread terminating.",
  };
  EXPECT_EQ(lines_among(log, 1, expected), expected);

  std::string timing = h.timing_line(1);
  for (const char* stage :
       {"device_resolve_start", "device_resolve_complete", "input_config_resolved",
        "asr_session_spawned", "audio_stream_built", "audio_stream_started", "first_frame_captured",
        "first_frame_queued_for_asr"}) {
    EXPECT_THAT(timing, HasSubstr(std::string(" ") + stage + "_ms=")) << stage;
  }
  EXPECT_THAT(timing, Not(HasSubstr("error_kind")));
  EXPECT_EQ(h.session->finalized_session(), 0u);
}

TEST(CaptureThread, AMissingSavedMicrophoneWarnsForTheSessionAndRecordsTheDefault) {
  CaptureHarness h;
  std::shared_ptr<FakeAudioDevice> mic = h.host.add_input("Laptop Mic");
  h.app.settings().set("inputDevice", "Gone Mic");

  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  ASSERT_TRUE(wait_until([&] { return mic->playing_streams() == 1; }, kGenerous));
  h.session->on_hotkey_released();
  std::vector<std::string> warnings = h.payloads("audio-device-warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr(R"("sessionId":1)"));
}

TEST(CaptureThread, EachFailureToStartIsRecordedAndResetsTheOverlayOnce) {
  struct Case {
    std::string_view kind;
    std::string message;
    std::function<std::shared_ptr<FakeAudioDevice>(FakeAudioHost&)> setup;
    bool sink_installed;
  };
  const std::vector<Case> cases{
      {"device_resolve_failed", "No input device found", [](FakeAudioHost&) { return nullptr; },
       false},
      {"input_config_failed", "Failed to get default input config: device busy",
       [](FakeAudioHost& host) {
         auto mic = host.add_input("Mic");
         mic->set_default_config(make_error("device busy"));
         return mic;
       },
       false},
      {"unsupported_sample_format", "Unsupported sample format: I32",
       [](FakeAudioHost& host) {
         return host.add_input("Mic", {1, 16000, SampleFormat::kI32});
       },
       true},
      {"stream_build_failed", "Failed to build input stream: no such stream",
       [](FakeAudioHost& host) {
         auto mic = host.add_input("Mic");
         mic->fail_build("no such stream");
         return mic;
       },
       true},
      {"stream_play_failed", "Failed to play stream: refused",
       [](FakeAudioHost& host) {
         auto mic = host.add_input("Mic");
         mic->fail_play("refused");
         return mic;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind));
    ScopedLogCapture log;
    CaptureHarness h;
    std::shared_ptr<FakeAudioDevice> mic = c.setup(h.host);

    h.session->handle_hotkey_press(HotkeyRole::kDictation);
    // The press itself sends the first "stream-reset".
    ASSERT_TRUE(wait_until([&] { return h.payloads("stream-reset").size() >= 2; }, kGenerous));
    EXPECT_EQ(h.session->finalized_session(), 1u);
    EXPECT_TRUE(h.session->is_dictation_recording());
    EXPECT_EQ(h.session->send_audio_block(1, PcmBlock{1}), c.sink_installed);
    EXPECT_THAT(h.timing_line(1), HasSubstr(" outcome=error error_kind=" + std::string(c.kind)));
    EXPECT_THAT(lines_among(log, 2, {c.message}), ElementsAre(c.message));

    h.session.reset();  // waits for the capture thread
    if (mic) {
      EXPECT_EQ(mic->live_streams(), 0u);
    }
    EXPECT_THAT(h.payloads("stream-reset"), ElementsAre(session_payload(1), session_payload(1)));
  }
}

TEST(CaptureThread, ReleaseBeforeTheSinkIsInstalledDiscardsTheEngineInput) {
  ScopedLogCapture log;
  CaptureHarness h;
  std::shared_ptr<FakeAudioDevice> mic = h.host.add_input("Mic");
  h.hold_engine_until_release = true;

  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  {
    std::unique_lock lock(h.mutex);
    ASSERT_TRUE(h.changed.wait_for(lock, kGenerous, [&] { return !h.engines.empty(); }));
  }
  // The engine is still starting; the release waits for the capture thread to give up.
  h.session->on_hotkey_released();

  const std::string ended =
      "[Dictation] Session 1 ended before audio startup completed; discarding its transcription "
      "sender.";
  EXPECT_THAT(lines_among(log, 1, {ended, "Audio stream started successfully."}),
              ElementsAre(ended));
  EXPECT_EQ(h.session->finalized_session(), 1u);
  EXPECT_EQ(mic->live_streams(), 0u);
  std::vector<PcmBlock> blocks =
      sondrel::testing::run_task(h.app.core->runtime, drain(h.take_receiver()));
  EXPECT_TRUE(blocks.empty());
  EXPECT_THAT(h.timing_line(1), Not(HasSubstr("audio_stream_built")));
}

TEST(CaptureThread, LostMicrophoneReleasesTheSessionOnceAndOtherErrorsOnlyLog) {
  ScopedLogCapture log;
  CaptureHarness h;
  std::shared_ptr<FakeAudioDevice> mic = h.host.add_input("Mic");

  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  ASSERT_TRUE(wait_until([&] { return mic->playing_streams() == 1; }, kGenerous));
  EXPECT_EQ(mic->raise_error({StreamError::Kind::kBackendSpecific, "overrun"}), 1u);
  EXPECT_TRUE(h.session->is_dictation_recording());

  // The loss is held inside its notice so that the second report reaches the same stream.
  h.hold_notices = true;
  EXPECT_EQ(mic->raise_error({StreamError::Kind::kDeviceNotAvailable, "device gone"}), 1u);
  {
    std::unique_lock lock(h.mutex);
    ASSERT_TRUE(h.changed.wait_for(lock, kGenerous, [&] { return !h.notices.empty(); }));
  }
  EXPECT_EQ(mic->raise_error({StreamError::Kind::kStreamInvalidated, "rebuild"}), 1u);
  h.release_notices();
  {
    std::unique_lock lock(h.mutex);
    ASSERT_TRUE(h.changed.wait_for(lock, kGenerous, [&] { return !h.jobs.empty(); }));
  }
  h.session.reset();  // waits for the input-loss threads

  EXPECT_EQ(mic->live_streams(), 0u);
  EXPECT_THAT(h.copy(h.notices),
              ElementsAre("Microphone disconnected. Kept what you said so far."));
  EXPECT_EQ(h.copy(h.jobs).size(), 1u);
  EXPECT_THAT(h.payloads("stop-and-process"), ElementsAre(session_payload(1)));
  EXPECT_THAT(lines_among(log, 2,
                          {"Audio stream error: overrun", "Audio stream error: device gone",
                           "Audio stream error: rebuild"}),
              ElementsAre("Audio stream error: overrun", "Audio stream error: device gone",
                          "Audio stream error: rebuild"));
}

}  // namespace
}  // namespace sondrel::dictation

namespace sondrel::dictation {
namespace {

TEST(MakeEngineStarter, StartsTheLocalSessionInLocalModeAndTheCloudRunnerOtherwise) {
  std::vector<std::string> started;
  CloudDictationRunner cloud = [&](UnboundedChannel<PcmBlock>::Receiver, uint32_t rate,
                                   uint16_t channels, uint64_t sid) {
    started.push_back("cloud " + std::to_string(rate) + "/" + std::to_string(channels) + "/" +
                      std::to_string(sid));
  };
  std::optional<UnboundedChannel<PcmBlock>::Receiver> local_audio;
  LocalDictationStarter local = [&](uint32_t rate, uint16_t channels, uint64_t sid) {
    started.push_back("local " + std::to_string(rate) + "/" + std::to_string(channels) + "/" +
                      std::to_string(sid));
    auto [sender, receiver] = UnboundedChannel<PcmBlock>::make();
    local_audio.emplace(std::move(receiver));
    return std::move(sender);
  };
  EngineStarter both = make_engine_starter(cloud, local);
  std::optional<PcmSender> to_local = both(44100, 2, 7, true);
  ASSERT_TRUE(to_local);
  EXPECT_TRUE(to_local->send(PcmBlock{1, 2}));
  EXPECT_TRUE(both(48000, 1, 8, false));
  EXPECT_FALSE(make_engine_starter(cloud)(48000, 1, 9, true)) << "no local engine, no sender";
  EXPECT_EQ(started, (std::vector<std::string>{"local 44100/2/7", "cloud 48000/1/8"}));
}

}  // namespace
}  // namespace sondrel::dictation
