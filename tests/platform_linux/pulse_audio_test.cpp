#include "platform/linux/pulse_audio.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/pcm_resampler.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "dictation/capture.hpp"
#include "dictation/input_devices.hpp"
#include "dictation/sound_cues.hpp"
#include "pulse_server.hpp"
#include "support/subprocess.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using pulse_testing::PulseServer;
using pulse_testing::write_tone_wav;
using sondrel::testing::Subprocess;
using sondrel::testing::wait_until;

constexpr auto kPulseAudioDeadline = 20s;  // against hangs only

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The loud stretch of a mono signal: from the first to the last sample above `threshold`.
struct Loudness {
  size_t first = 0;
  size_t length = 0;        // samples in the stretch; 0 when nothing is loud
  size_t silent_after = 0;  // samples after it
  double rms = 0;           // over the stretch
  double peak = 0;
  double frequency = 0;  // from the zero crossings of the stretch
};

Loudness loudness(const std::vector<double>& mono, uint32_t rate, double threshold) {
  Loudness l;
  size_t first = mono.size(), last = 0;
  for (size_t i = 0; i < mono.size(); ++i) {
    if (std::abs(mono[i]) > threshold) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first == mono.size()) return l;
  l.first = first;
  l.length = last - first + 1;
  l.silent_after = mono.size() - last - 1;
  double sum = 0;
  size_t crossings = 0;
  for (size_t i = first; i <= last; ++i) {
    sum += mono[i] * mono[i];
    l.peak = std::max(l.peak, std::abs(mono[i]));
    if (i > first && (mono[i - 1] < 0) != (mono[i] < 0)) ++crossings;
  }
  l.rms = std::sqrt(sum / static_cast<double>(l.length));
  l.frequency = crossings / 2.0 / (static_cast<double>(l.length) / rate);
  return l;
}

// The zero-crossing frequency of the last `seconds` of the loud stretch.
double frequency_at_end(const std::vector<double>& mono, uint32_t rate, const Loudness& l,
                        double seconds) {
  const size_t window = static_cast<size_t>(seconds * rate);
  const size_t end = l.first + l.length;
  size_t crossings = 0;
  for (size_t i = end - window + 1; i < end; ++i) {
    if ((mono[i - 1] < 0) != (mono[i] < 0)) ++crossings;
  }
  return crossings / 2.0 / seconds;
}

// Blocks of a microphone capture, kept as delivered.
struct Recording {
  std::mutex mutex;
  std::vector<dictation::PcmBlock> blocks;
  std::vector<StreamError> lost;

  dictation::CaptureCallbacks callbacks() {
    return {.on_block =
                [this](std::span<const float>, dictation::PcmBlock block) {
                  std::lock_guard lock(mutex);
                  blocks.push_back(std::move(block));
                },
            .on_input_lost =
                [this](const StreamError& error) {
                  std::lock_guard lock(mutex);
                  lost.push_back(error);
                }};
  }

  // Everything so far at 16 kHz mono, the way the speech engine will take it.
  std::vector<double> at_16k(const StreamConfig& config) {
    std::vector<int16_t> all;
    {
      std::lock_guard lock(mutex);
      for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
    }
    std::vector<int16_t> mono =
        audio::resample_pcm16(all, config.sample_rate, config.channels, 16000);
    return {mono.begin(), mono.end()};
  }

  size_t largest_block() {
    std::lock_guard lock(mutex);
    size_t largest = 0;
    for (const auto& b : blocks) largest = std::max(largest, b.size());
    return largest;
  }
};

class PulseAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    server_ = PulseServer::start(why_not);
    if (!server_) GTEST_SKIP() << "no PulseAudio server on this machine: " << why_not;
  }

  std::unique_ptr<PulseServer> server_;
};

constexpr double kToneAmplitude = 0.5;
constexpr double kToneRms = kToneAmplitude * 32767.0 / M_SQRT2;

TEST_F(PulseAudioTest, RecordsWhatPlaysIntoTheDefaultSourceAsPcm) {
  const auto tone = server_->dir() / "tone.wav";
  write_tone_wav(tone, 48000, 1.0, 440.0, kToneAmplitude);
  PulseAudioHost host(server_->address());

  auto microphone = dictation::resolve_saved_microphone(host, std::nullopt);
  ASSERT_TRUE(microphone) << microphone.error().message;
  EXPECT_EQ(microphone->name, "Monitor of VirtualMic");
  EXPECT_EQ(microphone->warning, std::nullopt);
  auto capture = dictation::MicrophoneCapture::open(*microphone);
  ASSERT_TRUE(capture) << capture.error().message;
  const StreamConfig config = (*capture)->config();
  EXPECT_EQ(config, (StreamConfig{2, 48000, SampleFormat::kF32}));
  Recording recording;
  ASSERT_TRUE((*capture)->build(recording.callbacks()));
  ASSERT_TRUE((*capture)->start());

  auto played = server_->run({"paplay", "--device=vmic", tone.string()});
  ASSERT_EQ(played.code, 0) << played.err;
  // The whole tone and a little silence after it.
  ASSERT_TRUE(wait_until(
      [&] {
        Loudness l = loudness(recording.at_16k(config), 16000, 1000);
        return l.length > 15000 && l.silent_after > 1600;
      },
      kPulseAudioDeadline));
  capture->reset();

  std::vector<double> mono = recording.at_16k(config);
  Loudness l = loudness(mono, 16000, 1000);
  EXPECT_NEAR(static_cast<double>(l.length), 16000, 320) << "one second at 16 kHz";
  EXPECT_NEAR(l.rms, kToneRms, kToneRms * 0.05);
  EXPECT_NEAR(l.frequency, 440, 5);
  EXPECT_LE(recording.largest_block(), 2 * 4800u) << "fragments of about 10 ms, not seconds";
}

TEST_F(PulseAudioTest, SavedMicrophoneRecordsUntilItIsUnplugged) {
  auto loaded = server_->run({"pactl", "load-module", "module-remap-source", "source_name=testmic",
                              "master=vmic.monitor", "channels=1", "format=s16le",
                              "source_properties='device.description=\"Test Microphone\"'"});
  ASSERT_EQ(loaded.code, 0) << loaded.err;
  const std::string module = loaded.out.substr(0, loaded.out.find('\n'));
  const auto tone = server_->dir() / "tone.wav";
  write_tone_wav(tone, 48000, 1.0, 440.0, kToneAmplitude);
  PulseAudioHost host(server_->address());

  auto list = dictation::list_input_devices(host);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(write_json_text(*list),
            R"({"defaultDevice":"Monitor of VirtualMic","devices":["Test Microphone"]})")
      << "monitors are no microphones";

  auto microphone = dictation::resolve_saved_microphone(host, "Test Microphone");
  ASSERT_TRUE(microphone) << microphone.error().message;
  EXPECT_EQ(microphone->name, "Test Microphone");
  EXPECT_EQ(microphone->warning, std::nullopt);
  auto capture = dictation::MicrophoneCapture::open(*microphone);
  ASSERT_TRUE(capture) << capture.error().message;
  const StreamConfig config = (*capture)->config();
  EXPECT_EQ(config, (StreamConfig{1, 48000, SampleFormat::kI16}));
  Recording recording;
  ASSERT_TRUE((*capture)->build(recording.callbacks()));
  ASSERT_TRUE((*capture)->start());

  auto played = server_->run({"paplay", "--device=vmic", tone.string()});
  ASSERT_EQ(played.code, 0) << played.err;
  ASSERT_TRUE(wait_until(
      [&] {
        Loudness l = loudness(recording.at_16k(config), 16000, 1000);
        return l.length > 15000 && l.silent_after > 1600;
      },
      kPulseAudioDeadline));
  Loudness l = loudness(recording.at_16k(config), 16000, 1000);
  EXPECT_NEAR(static_cast<double>(l.length), 16000, 320);
  EXPECT_NEAR(l.rms, kToneRms, kToneRms * 0.05);
  EXPECT_NEAR(l.frequency, 440, 5);

  ScopedLogCapture log;
  auto unloaded = server_->run({"pactl", "unload-module", module});
  ASSERT_EQ(unloaded.code, 0) << unloaded.err;
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(recording.mutex);
        return !recording.lost.empty();
      },
      kPulseAudioDeadline));
  EXPECT_EQ(recording.lost[0].kind, StreamError::Kind::kDeviceNotAvailable);
  ASSERT_FALSE(log.texts().empty());
  EXPECT_EQ(log.texts()[0], "Audio stream error: " + recording.lost[0].message);
  capture->reset();

  auto gone = dictation::resolve_saved_microphone(host, "Test Microphone");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->warning,
            "Saved microphone \"Test Microphone\" is unavailable. Using system "
            "default (Monitor of VirtualMic).");
}

TEST_F(PulseAudioTest, MissingMicrophoneFallsBackToTheDefaultWithTheWarning) {
  PulseAudioHost host(server_->address());
  auto microphone = dictation::resolve_saved_microphone(host, "Studio Mic");
  ASSERT_TRUE(microphone) << microphone.error().message;
  EXPECT_EQ(microphone->name, "Monitor of VirtualMic");
  EXPECT_EQ(microphone->warning,
            "Saved microphone \"Studio Mic\" is unavailable. Using system default (Monitor of "
            "VirtualMic).");
  auto config = microphone->device->default_input_config();
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(*config, (StreamConfig{2, 48000, SampleFormat::kF32}));
}

// Records the default sink's monitor through the host's loopback, as floats.
struct Loopback {
  std::mutex mutex;
  std::vector<double> left;
  std::unique_ptr<InputStream> stream;

  explicit Loopback(AudioHost& host) {
    auto speaker = host.default_output_device();
    EXPECT_TRUE(speaker);
    if (!speaker) return;
    EXPECT_EQ(speaker->name(), "VirtualMic");
    EXPECT_FALSE(speaker->default_input_config()) << "a speaker records only its loopback";
    auto config = speaker->default_output_config();
    EXPECT_TRUE(config);
    if (!config) return;
    EXPECT_EQ(*config, (StreamConfig{2, 48000, SampleFormat::kF32}));
    auto built = speaker->build_input_stream(
        *config,
        [this](SampleBlock block) {
          auto samples = std::get<std::span<const float>>(block);
          std::lock_guard lock(mutex);
          for (size_t i = 0; i < samples.size(); i += 2) left.push_back(samples[i]);
        },
        [](const StreamError&) {});
    EXPECT_TRUE(built);
    if (!built) return;
    stream = std::move(*built);
    EXPECT_TRUE(stream->play());
  }

  std::vector<double> samples() {
    std::lock_guard lock(mutex);
    return left;
  }

  // Some silence first, so that the recording holds a sound from its very start.
  bool running() {
    return wait_until([&] { return samples().size() > 4800; }, kPulseAudioDeadline);
  }
};

TEST_F(PulseAudioTest, CuePlaysWholeOnTheDefaultSink) {
  PulseAudioHost host(server_->address());
  Loopback loopback(host);
  ASSERT_TRUE(loopback.stream);
  ASSERT_TRUE(loopback.running());
  PulseSoundPlayer player(server_->address());
  dictation::SoundEffectsFlag enabled;
  dictation::CuePlayer cues(enabled, player);

  cues.play_sound_cue("success");
  ASSERT_TRUE(wait_until(
      [&] {
        Loudness l = loudness(loopback.samples(), 48000, 0.02);
        return l.length > 0 && l.silent_after > 4800;
      },
      kPulseAudioDeadline));
  Loudness l = loudness(loopback.samples(), 48000, 0.02);
  // 55 + 95 ms, each tone fading out, the quiet ends under the threshold.
  EXPECT_NEAR(static_cast<double>(l.length) / 48000, 0.14, 0.02);
  EXPECT_NEAR(l.peak, 7500.0 / 32768, 0.03);
  EXPECT_NEAR(frequency_at_end(loopback.samples(), 48000, l, 0.05), 880, 80) << "second tone";
}

TEST_F(PulseAudioTest, ANewCueCutsOffTheSoundPlaying) {
  const auto long_tone = server_->dir() / "long.wav";
  write_tone_wav(long_tone, 16000, 3.0, 250.0, 0.3);
  PulseAudioHost host(server_->address());
  Loopback loopback(host);
  ASSERT_TRUE(loopback.stream);
  ASSERT_TRUE(loopback.running());
  PulseSoundPlayer player(server_->address());
  dictation::SoundEffectsFlag enabled;
  dictation::CuePlayer cues(enabled, player);

  player.play_wav(read_bytes(long_tone));
  ASSERT_TRUE(wait_until([&] { return loudness(loopback.samples(), 48000, 0.02).length > 0; },
                         kPulseAudioDeadline));
  cues.play_sound_cue("stop");
  ASSERT_TRUE(wait_until(
      [&] {
        Loudness l = loudness(loopback.samples(), 48000, 0.02);
        return l.silent_after > 24000;
      },
      kPulseAudioDeadline));

  std::vector<double> heard = loopback.samples();
  Loudness l = loudness(heard, 48000, 0.02);
  EXPECT_LT(static_cast<double>(l.length) / 48000, 1.5) << "the three-second tone was cut off";
  EXPECT_NEAR(frequency_at_end(heard, 48000, l, 0.05), 440, 40) << "the stop cue played last";
}

TEST(PulseAudioHost, UnreachableServerHasNoDevices) {
  char pattern[] = "/tmp/sondrel-nopulse-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string address = std::string("unix:") + pattern + "/native";
  PulseAudioHost host(address, 2s);

  auto list = dictation::list_input_devices(host);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message.rfind("Failed to enumerate input devices: Cannot connect to the "
                                       "sound server: ",
                                       0),
            0u)
      << list.error().message;
  auto microphone = dictation::resolve_saved_microphone(host, "USB Mic");
  ASSERT_FALSE(microphone);
  EXPECT_EQ(microphone.error().message, "No input device found");
  EXPECT_EQ(host.default_output_device(), nullptr);

  PulseSoundPlayer player(address);
  player.play_wav(
      dictation::build_cue_wav(dictation::cue_tones("start")));  // nothing to hear, no failure
  std::filesystem::remove(pattern);
}

}  // namespace
}  // namespace sondrel::platform::linux_desktop
