#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <limits>

#include "import/import_audio.hpp"
#include "scripted_source.hpp"

namespace sondrel::import {
namespace {

// Every chunk until the end, as (start, length) pairs; the error text when decoding failed.
struct Decoded {
  std::vector<std::pair<uint64_t, size_t>> chunks;
  std::optional<std::string> error;
};
Decoded decode_all(ImportAudio& audio) {
  std::atomic<bool> cancel{false};
  Decoded out;
  for (int guard = 0; guard < 1000; ++guard) {
    auto result = decode_to_mono16k(audio, cancel);
    if (!result) {
      out.error = result.error().message;
      return out;
    }
    if (!*result) return out;
    out.chunks.emplace_back((*result)->start, (*result)->samples.size());
  }
  ADD_FAILURE() << "decoding never ended";
  return out;
}

// Seconds of 16 kHz mono at one level, one packet per second.
std::deque<SourceStep> seconds_at(size_t seconds, int16_t level) {
  std::deque<SourceStep> steps;
  for (size_t i = 0; i < seconds; ++i) steps.push_back(buffers({s16(16000, 1, 16000, level)}));
  return steps;
}

TEST(ConvertToPcm16, EverySampleFormat) {
  struct Case {
    const char* name;
    SourceBuffer buffer;
    std::vector<int16_t> out;
  };
  const std::vector<Case> cases = {
      {"u8", buffer_of<uint8_t>(SampleFormat::kU8, 8000, 1, {0, 128, 255}), {-32768, 0, 32512}},
      {"s8", buffer_of<int8_t>(SampleFormat::kS8, 8000, 1, {-128, 0, 127}), {-32768, 0, 32512}},
      {"u16",
       buffer_of<uint16_t>(SampleFormat::kU16, 8000, 1, {0, 32768, 65535}),
       {-32768, 0, 32767}},
      {"s16",
       buffer_of<int16_t>(SampleFormat::kS16, 8000, 1, {-32768, -1, 32767}),
       {-32768, -1, 32767}},
      // 24-bit values outside their range are clamped first.
      {"s24",
       buffer_of<int32_t>(SampleFormat::kS24, 8000, 1,
                          {-(1 << 23), (1 << 23) - 1, 0x7fffffff, -0x7fffffff, 0x1ff}),
       {-32768, 32767, 32767, -32768, 1}},
      {"s32",
       buffer_of<int32_t>(SampleFormat::kS32, 8000, 1, {INT32_MIN, INT32_MAX, 0x1ffff}),
       {-32768, 32767, 1}},
      {"s64",
       buffer_of<int64_t>(SampleFormat::kS64, 8000, 1, {INT64_MIN, INT64_MAX}),
       {-32768, 32767}},
      // Clamped to [-1, 1], times 32768, clamped again and truncated toward zero.
      {"f32",
       buffer_of<float>(SampleFormat::kF32, 8000, 1, {-2.0f, -1.0f, 1.0f, 2.0f, 0.5f, -0.00005f}),
       {-32768, -32768, 32767, 32767, 16384, -1}},
      {"f64",
       buffer_of<double>(SampleFormat::kF64, 8000, 2, {0.99999, -0.99999, 1e-9, -1e-9}),
       {32767, -32767, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(convert_to_pcm16(c.buffer), c.out) << c.name;
}

TEST(DecodeToMono16k, Chunking) {
  {
    ImportAudio audio = audio_of(seconds_at(10, 8000));
    Decoded d = decode_all(audio);
    EXPECT_FALSE(d.error);
    EXPECT_EQ(d.chunks, (std::vector<std::pair<uint64_t, size_t>>{{0, 160'000}}));
  }
  {
    ImportAudio audio = audio_of(seconds_at(150, 8000));
    Decoded d = decode_all(audio);
    EXPECT_EQ(d.chunks, (std::vector<std::pair<uint64_t, size_t>>{
                            {0, 960'000}, {960'000, 960'000}, {1'920'000, 480'000}}));
  }
  {
    // Quiet (mean magnitude 199) in the second before the 20-second mark: cut at exactly 20 s.
    std::deque<SourceStep> steps = seconds_at(19, 8000);
    steps.push_back(buffers({s16(16000, 1, 16000, 199)}));
    for (auto& s : seconds_at(15, 8000)) steps.push_back(std::move(s));
    ImportAudio audio = audio_of(std::move(steps));
    Decoded d = decode_all(audio);
    EXPECT_EQ(d.chunks,
              (std::vector<std::pair<uint64_t, size_t>>{{0, 320'000}, {320'000, 240'000}}));
  }
  {
    // A mean magnitude of exactly 200 is not a pause.
    std::deque<SourceStep> steps = seconds_at(19, 8000);
    steps.push_back(buffers({s16(16000, 1, 16000, -200)}));
    for (auto& s : seconds_at(5, 8000)) steps.push_back(std::move(s));
    ImportAudio audio = audio_of(std::move(steps));
    EXPECT_EQ(decode_all(audio).chunks, (std::vector<std::pair<uint64_t, size_t>>{{0, 400'000}}));
  }
}

TEST(DecodeToMono16k, ResamplingAndRateChanges) {
  {
    // One second of 44,100 Hz stereo is exactly one second of output.
    ImportAudio audio = audio_of({buffers({s16(44100, 2, 44100, 1000)})});
    EXPECT_EQ(decode_all(audio).chunks, (std::vector<std::pair<uint64_t, size_t>>{{0, 16'000}}));
  }
  {
    // Half a second at 48 kHz is resampled before the first 44.1 kHz buffer is taken in: both
    // partial blocks come out, each on its own.
    ImportAudio audio =
        audio_of({buffers({s16(48000, 1, 24000, 100)}), buffers({s16(44100, 1, 22050, -100)})});
    std::atomic<bool> cancel{false};
    auto chunk = decode_to_mono16k(audio, cancel);
    ASSERT_TRUE(chunk && *chunk);
    ASSERT_EQ((*chunk)->samples.size(), 16'000u);
    EXPECT_EQ((*chunk)->samples[7999], 100);
    EXPECT_EQ((*chunk)->samples[8000], -100);
  }
  {
    // The decoded time counts across a change of rate: 1800 s at 8 kHz, then 1800 s and one
    // second more at 4 kHz.
    std::deque<SourceStep> steps;
    for (int i = 0; i < 30; ++i) steps.push_back(buffers({s16(8000, 1, 8000 * 60, 0)}));
    for (int i = 0; i < 30; ++i) steps.push_back(buffers({s16(4000, 1, 4000 * 60, 0)}));
    steps.push_back(buffers({s16(4000, 1, 4000, 0)}));
    ImportAudio audio = audio_of(std::move(steps));
    Decoded d = decode_all(audio);
    EXPECT_EQ(d.error, recording_minutes_text(61));
    EXPECT_EQ(d.chunks.size(), 60u);
  }
  {
    // Exactly 3600 s passes; one frame more fails.
    auto hour = [](size_t extra_frames) {
      std::deque<SourceStep> steps;
      for (int i = 0; i < 60; ++i) steps.push_back(buffers({s16(8000, 1, 8000 * 60, 0)}));
      if (extra_frames > 0) steps.push_back(buffers({s16(8000, 1, extra_frames, 0)}));
      return steps;
    };
    ImportAudio passes = audio_of(hour(0));
    Decoded whole = decode_all(passes);
    EXPECT_FALSE(whole.error);
    EXPECT_EQ(whole.chunks.size(), 60u);
    ImportAudio fails = audio_of(hour(1));
    EXPECT_EQ(decode_all(fails).error, recording_minutes_text(61));
  }
}

TEST(DecodeToMono16k, SkipsFailuresAndEnds) {
  {
    // Damaged packets and other tracks are dropped; decoding goes on.
    ImportAudio audio =
        audio_of({buffers({s16(16000, 1, 16000, 50)}), of_kind(SourceStep::Kind::kSkipped),
                  buffers({s16(16000, 1, 16000, 50)})});
    EXPECT_EQ(decode_all(audio).chunks, (std::vector<std::pair<uint64_t, size_t>>{{0, 32'000}}));
  }
  struct Case {
    const char* name;
    std::deque<SourceStep> steps;
  };
  std::vector<Case> failing;
  failing.push_back(
      {"read error", {buffers({s16(16000, 1, 100, 1)}), of_kind(SourceStep::Kind::kFailed)}});
  failing.push_back({"rate 0", {buffers({s16(0, 1, 100, 1)})}});
  failing.push_back({"no channels", {buffers({s16(16000, 0, 0, 1)})}});
  for (Case& c : failing) {
    ImportAudio audio = audio_of(std::move(c.steps));
    EXPECT_EQ(decode_all(audio).error, std::string(kUnreadableFile)) << c.name;
  }
  {
    // A file without audio packets ends at once, and keeps ending.
    size_t reads = 0;
    ImportAudio audio = audio_of({}, &reads);
    Decoded d = decode_all(audio);
    EXPECT_FALSE(d.error);
    EXPECT_TRUE(d.chunks.empty());
    std::atomic<bool> cancel{false};
    auto again = decode_to_mono16k(audio, cancel);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(reads, 1u);
  }
}

TEST(DecodeToMono16k, CancelEndsWithOutputUnreturned) {
  ImportAudio audio = audio_of(seconds_at(90, 8000));
  std::atomic<bool> cancel{false};
  auto first = decode_to_mono16k(audio, cancel);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->samples.size(), 960'000u);
  cancel = true;
  auto next = decode_to_mono16k(audio, cancel);
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
  EXPECT_EQ(audio.handed_out, 960'000u);
}

TEST(HasExtensionIn, ExtensionRules) {
  struct Case {
    const char* path;
    bool audio;
  };
  for (auto [path, audio] :
       {Case{"/a/talk.m4a", true}, Case{"/a/talk.MP3", true}, Case{"/a/x.y.Flac", true},
        Case{"/a/talk.ogg", false}, Case{"/a/talk", false}, Case{"/a/.wav", false},
        Case{"/a/talk.", false}, Case{"/a/talk.wav.txt", false}, Case{"/a/talk.\xff\xfe", false},
        Case{"/a/b.mp3/", false}}) {
    EXPECT_EQ(has_extension_in(path, kAudioExtensions), audio) << path;
  }
  EXPECT_TRUE(has_extension_in("/a/film.MOV", kVideoExtensions));
  EXPECT_FALSE(has_extension_in("/a/film.mp4", kAudioExtensions));
}

TEST(SaturatingCeil, Saturates) {
  EXPECT_EQ(saturating_ceil(-3.5), 0u);
  EXPECT_EQ(saturating_ceil(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(saturating_ceil(60.0001), 61u);
  EXPECT_EQ(saturating_ceil(1e30), std::numeric_limits<uint64_t>::max());
}

}  // namespace
}  // namespace sondrel::import
