#include "dictation/capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "platform/fake/fake_audio.hpp"

namespace sondrel::dictation {
namespace {

using platform::SampleFormat;
using platform::StreamConfig;
using platform::StreamError;
using platform::fake::FakeAudioDevice;
using platform::fake::FakeAudioHost;

// What a capture's callbacks received.
struct Sink {
  std::mutex mutex;
  std::vector<std::vector<float>> samples;
  std::vector<PcmBlock> blocks;
  std::vector<StreamError> lost;

  CaptureCallbacks callbacks() {
    return {
        .on_block =
            [this](std::span<const float> s, PcmBlock block) {
              std::lock_guard lock(mutex);
              samples.emplace_back(s.begin(), s.end());
              blocks.push_back(std::move(block));
            },
        .on_input_lost =
            [this](const StreamError& error) {
              std::lock_guard lock(mutex);
              lost.push_back(error);
            },
    };
  }
};

ResolvedMicrophone microphone_of(FakeAudioHost& host) {
  auto resolved = resolve_saved_microphone(host, std::nullopt);
  EXPECT_TRUE(resolved);
  return *resolved;
}

TEST(MicrophoneCapture, DeliversEachDeviceBlockAsFloatsAndPcm) {
  ScopedLogCapture log;
  FakeAudioHost host;
  auto mic = host.add_input("USB Mic", {2, 48000, SampleFormat::kF32});
  Sink sink;

  auto capture = MicrophoneCapture::open(microphone_of(host));
  ASSERT_TRUE(capture);
  EXPECT_EQ((*capture)->config(), (StreamConfig{2, 48000, SampleFormat::kF32}));
  ASSERT_TRUE((*capture)->build(sink.callbacks()));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> block = {1.5f, -1.0f, 0.99999f, nan, 0.25f, -inf};
  EXPECT_EQ(mic->feed(std::span<const float>(block)), 0u) << "nothing before start";
  ASSERT_TRUE((*capture)->start());
  EXPECT_EQ(mic->feed(std::span<const float>(block)), 1u);

  ASSERT_EQ(sink.blocks.size(), 1u);
  EXPECT_EQ(sink.blocks[0], (PcmBlock{32767, -32767, 32766, 0, 8191, 0}))
      << "the device's own sample count, interleaved stereo as delivered";
  EXPECT_EQ(sink.samples[0], (std::vector<float>{1.5f, -1.0f, 0.99999f, 0.0f, 0.25f, 0.0f}))
      << "the level display sees the same samples, non-finite ones as silence";
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "Using input device: USB Mic",
                             "Default input config: StreamConfig { channels: 2, sample_rate: "
                             "48000, sample_format: F32 }",
                             "Audio stream started successfully.",
                         }));

  (*capture)->stop();
  EXPECT_EQ(mic->live_streams(), 0u);
  EXPECT_EQ(mic->feed(std::span<const float>(block)), 0u);
  EXPECT_EQ(sink.blocks.size(), 1u);
}

TEST(MicrophoneCapture, ConvertsIntegerDevices) {
  const std::vector<int16_t> signed_block = {-32768, -1, 0, 32767};
  const std::vector<uint16_t> unsigned_block = {0, 32767, 32768, 65535};
  struct Case {
    SampleFormat format;
    platform::SampleBlock block;
    PcmBlock pcm;
  };
  for (const Case& c : std::vector<Case>{
           {SampleFormat::kI16, std::span<const int16_t>(signed_block), {-32767, -1, 0, 32767}},
           {SampleFormat::kU16, std::span<const uint16_t>(unsigned_block), {-32767, 0, 0, 32767}},
       }) {
    ScopedLogCapture log;
    FakeAudioHost host;
    auto mic = host.add_input("Line In", {1, 16000, c.format});
    Sink sink;
    auto capture = MicrophoneCapture::open(microphone_of(host));
    ASSERT_TRUE(capture);
    ASSERT_TRUE((*capture)->build(sink.callbacks()));
    ASSERT_TRUE((*capture)->start());
    mic->feed(c.block);
    ASSERT_EQ(sink.blocks.size(), 1u) << sample_format_name(c.format);
    EXPECT_EQ(sink.blocks[0], c.pcm) << sample_format_name(c.format);
  }
}

TEST(MicrophoneCapture, EachStartFailureHasItsKindAndLine) {
  struct Case {
    std::string name;
    std::function<void(FakeAudioDevice&)> arrange;
    std::string_view kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no default configuration",
       [](FakeAudioDevice& d) { d.set_default_config(make_error("device busy")); },
       "input_config_failed", "Failed to get default input config: device busy"},
      {"a format streams are not built for",
       [](FakeAudioDevice& d) {
         d.set_default_config(StreamConfig{2, 44100, SampleFormat::kI32});
       },
       "unsupported_sample_format", "Unsupported sample format: I32"},
      {"the stream is refused", [](FakeAudioDevice& d) { d.fail_build("exclusive mode"); },
       "stream_build_failed", "Failed to build input stream: exclusive mode"},
      {"the stream does not start", [](FakeAudioDevice& d) { d.fail_play("device in use"); },
       "stream_play_failed", "Failed to play stream: device in use"},
  };
  for (const Case& c : cases) {
    ScopedLogCapture log;
    FakeAudioHost host;
    auto mic = host.add_input("USB Mic", {1, 16000, SampleFormat::kI16});
    c.arrange(*mic);
    Sink sink;

    std::optional<Error> failure;
    auto capture = MicrophoneCapture::open(microphone_of(host));
    if (!capture) {
      failure = capture.error();
    } else if (auto built = (*capture)->build(sink.callbacks()); !built) {
      failure = built.error();
    } else if (auto started = (*capture)->start(); !started) {
      failure = started.error();
    }
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->kind, c.kind) << c.name;
    EXPECT_EQ(failure->message, c.message) << c.name;
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().stream, 2) << c.name << ": a failure goes to standard error";
    EXPECT_EQ(log.texts().back(), c.message) << c.name;
  }
}

TEST(MicrophoneCapture, OnlyALostDeviceOrInvalidStreamEndsTheRecording) {
  struct Case {
    StreamError::Kind kind;
    bool lost;
  };
  for (const Case& c : std::vector<Case>{{StreamError::Kind::kDeviceNotAvailable, true},
                                         {StreamError::Kind::kStreamInvalidated, true},
                                         {StreamError::Kind::kBackendSpecific, false}}) {
    ScopedLogCapture log;
    FakeAudioHost host;
    auto mic = host.add_input("USB Mic", {1, 16000, SampleFormat::kI16});
    Sink sink;
    auto capture = MicrophoneCapture::open(microphone_of(host));
    ASSERT_TRUE(capture);
    ASSERT_TRUE((*capture)->build(sink.callbacks()));
    ASSERT_TRUE((*capture)->start());
    log.clear();

    mic->raise_error({c.kind, "The device was unplugged"});
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].stream, 2);
    EXPECT_EQ(log.texts()[0], "Audio stream error: The device was unplugged");
    EXPECT_EQ(sink.lost.size(), c.lost ? 1u : 0u);
    if (c.lost) {
      EXPECT_EQ(sink.lost[0].kind, c.kind);
    }

    const std::vector<int16_t> block = {5};
    EXPECT_EQ(mic->feed(std::span<const int16_t>(block)), 1u) << "the stream itself goes on";
    EXPECT_EQ(sink.blocks.size(), 1u);
  }
}

}  // namespace
}  // namespace sondrel::dictation
