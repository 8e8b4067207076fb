#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "audio/pcm_resampler.hpp"
#include "dictation/capture.hpp"
#include "dictation/input_devices.hpp"
#include "platform/linux/pulse_audio.hpp"
#include "pulse_server.hpp"
#include "realtime_speech/realtime_session.hpp"
#include "realtime_speech/speech_test_support.hpp"
#include "support/peer_fixture.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using pulse_testing::PulseServer;
using pulse_testing::write_tone_wav;
using sondrel::testing::wait_until;

constexpr auto kRealtimeSpeechCaptureDeadline = 20s;  // against hangs only
constexpr uint64_t kSession = 1;
constexpr int kLoud = 1000;

// A real microphone stream (the null sink's monitor) through the sender to the speech peer,
// which reports what it heard as the committed transcript.
class RealtimeSpeechCaptureTest : public sondrel::testing::PeerFixture {
 protected:
  void SetUp() override {
    std::string why_not;
    server_ = PulseServer::start(why_not);
    if (!server_) GTEST_SKIP() << "no PulseAudio server on this machine: " << why_not;
  }
  std::unique_ptr<PulseServer> server_;
};

TEST_F(RealtimeSpeechCaptureTest, ThePeerHearsThePlayedToneAt16kHz) {
  ASSERT_NO_FATAL_FAILURE(start_peer("speech", nlohmann::json::object()));
  realtime_speech::speech_testing::SpeechHarness s;
  s.connect_to(peer_http_url(), peer_ws_url());
  s.shell.settings_store()->set("asrFinalizeTimeoutMs", 1000);
  s.timing->start_dictation_timing(kSession, [](std::string) {});

  PulseAudioHost host(server_->address());
  auto microphone = dictation::resolve_saved_microphone(host, std::nullopt);
  ASSERT_TRUE(microphone) << microphone.error().message;
  auto capture = dictation::MicrophoneCapture::open(*microphone);
  ASSERT_TRUE(capture) << capture.error().message;
  const StreamConfig config = (*capture)->config();

  auto [audio, receiver] = UnboundedChannel<realtime_speech::SpeechPcmBlock>::make();
  std::atomic<bool> heard_loud{false};
  std::atomic<uint64_t> frames_since_loud{0};
  // What the capture handed over, at 16 kHz as the sender sends it.
  std::mutex captured_mutex;
  std::vector<int16_t> captured;
  ASSERT_TRUE((*capture)->build({
      .on_block =
          [&, sender = audio](std::span<const float>, dictation::PcmBlock block) mutable {
            for (size_t i = 0; i < block.size(); ++i) {
              if (std::abs(block[i]) > kLoud) {
                heard_loud = true;
                frames_since_loud = 0;
              } else if (i % config.channels == 0) {
                ++frames_since_loud;
              }
            }
            {
              std::vector<int16_t> mono =
                  audio::resample_pcm16(block, config.sample_rate, config.channels, 16000);
              std::lock_guard lock(captured_mutex);
              captured.insert(captured.end(), mono.begin(), mono.end());
            }
            sender.send(std::move(block));
          },
      .on_input_lost = [](const StreamError&) {},
  }));
  std::future<void> done = s.h.runtime.spawn_future(realtime_speech::cloud_dictation_session(
      s.context, std::move(receiver), config.sample_rate, config.channels, kSession));
  ASSERT_TRUE((*capture)->start());

  const auto tone = server_->dir() / "tone.wav";
  write_tone_wav(tone, 48000, 1.0, 440.0, 0.5);
  auto played = server_->run({"paplay", "--device=vmic", tone.string()});
  ASSERT_EQ(played.code, 0) << played.err;
  // The whole tone and a tenth of a second of quiet after it.
  ASSERT_TRUE(wait_until([&] { return heard_loud && frames_since_loud > config.sample_rate / 10; },
                         kRealtimeSpeechCaptureDeadline));

  // The release: the stream stops, the channel closes, the sender sends the final commit.
  capture->reset();
  s.dictation.recording = false;
  audio.close();
  ASSERT_TRUE(wait_until([&] { return s.dictation.finalized.load() >= kSession; },
                         kRealtimeSpeechCaptureDeadline));
  ASSERT_TRUE(wait_until(
      [&] {
        s.h.clock.advance(1s);
        return done.wait_for(5ms) == std::future_status::ready;
      },
      kRealtimeSpeechCaptureDeadline));

  std::vector<std::string> segments = s.dictation.segments_of(kSession);
  ASSERT_EQ(segments.size(), 1u);
  unsigned long samples = 0, loud = 0, max_chunk = 0, rms = 0, bad = 0;
  ASSERT_EQ(std::sscanf(segments[0].c_str(), "samples=%lu loud=%lu max_chunk=%lu rms=%lu bad=%lu",
                        &samples, &loud, &max_chunk, &rms, &bad),
            5)
      << segments[0];
  EXPECT_EQ(bad, 0u) << "every chunk well formed";
  std::lock_guard lock(captured_mutex);
  EXPECT_EQ(samples, captured.size()) << "everything captured arrived, at 16 kHz";
  size_t first = captured.size();
  size_t last = 0;
  for (size_t i = 0; i < captured.size(); ++i) {
    if (std::abs(captured[i]) <= kLoud) continue;
    first = std::min(first, i);
    last = i;
  }
  ASSERT_LT(first, captured.size());
  const double captured_loud = static_cast<double>(last - first + 1);
  EXPECT_NEAR(static_cast<double>(loud), captured_loud, static_cast<double>(max_chunk))
      << "the loud stretch the peer heard is the captured one, within one chunk";
  EXPECT_NEAR(captured_loud, 16000.0, 320.0) << "one second of tone";
  const double tone_rms = 0.5 * 32767.0 / M_SQRT2;
  EXPECT_NEAR(static_cast<double>(rms), tone_rms, tone_rms * 0.05) << "the tone, not silence";
}

}  // namespace
}  // namespace sondrel::platform::linux_desktop
