#include "meeting_recorder/recorder_audio.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/files.hpp"
#include "platform/fake/faulty_file_system.hpp"
#include "recorder_fixture.hpp"

namespace sondrel::meeting_recorder {
namespace {

namespace fs = std::filesystem;

TEST(ConvertSamples, FollowTheCallbacksTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct FloatCase {
    float in;
    int16_t out;
  };
  for (auto [in, out] : std::vector<FloatCase>{{0.0f, 0},
                                               {1.0f, 32767},
                                               {-1.0f, -32767},
                                               {2.5f, 32767},
                                               {-7.0f, -32767},
                                               {0.5f, 16383},
                                               {-0.5f, -16383},
                                               {0.99999f, 32766},
                                               {nan, 0},
                                               {inf, 0},
                                               {-inf, 0}}) {
    EXPECT_EQ(convert_float_sample(in), out) << in;
  }
  struct IntCase {
    int32_t in;
    int16_t mic;
    int16_t system;
  };
  for (auto [in, mic, system] : std::vector<IntCase>{{32767, 32767, 32766},
                                                     {-32768, -32768, -32767},
                                                     {0, 0, 0},
                                                     {16384, 16384, 16383},
                                                     {-1, -1, 0}}) {
    EXPECT_EQ(convert_microphone_sample(static_cast<int16_t>(in)), mic) << in;
    EXPECT_EQ(convert_system_sample(static_cast<int16_t>(in)), system) << in;
  }
  EXPECT_EQ(convert_microphone_sample(uint16_t{0}), -32768);
  EXPECT_EQ(convert_microphone_sample(uint16_t{32768}), 0);
  EXPECT_EQ(convert_microphone_sample(uint16_t{65535}), 32767);
  // The computer's sound takes no unsigned format.
  const uint16_t u[] = {1, 2};
  EXPECT_TRUE(convert_block(CaptureSource::system, std::span<const uint16_t>(u)).empty());
  EXPECT_EQ(convert_block(CaptureSource::microphone, std::span<const uint16_t>(u)),
            (std::vector<int16_t>{-32767, -32766}));
}

std::vector<int16_t> counting(size_t n, int16_t from = 1) {
  std::vector<int16_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(TakeCaptureFrame, BoundsTheBacklogAndPadsWithZeros) {
  CaptureQueue queue;
  // 12,000 waiting: the newest 3200 stay, 1600 are used, 1600 wait for the next tick.
  std::vector<int16_t> backlog(12000);
  std::iota(backlog.begin(), backlog.end(), int16_t{0});
  queue.append(backlog);
  Frame first = take_capture_frame(queue);
  EXPECT_EQ(first.front(), 12000 - 3200);
  EXPECT_EQ(first.back(), 12000 - 1601);
  EXPECT_EQ(queue.waiting(), 1600u);
  Frame second = take_capture_frame(queue);
  EXPECT_EQ(second.front(), 12000 - 1600);
  EXPECT_EQ(second.back(), 11999);
  EXPECT_EQ(queue.waiting(), 0u);

  // 9600 is no backlog yet: nothing is dropped.
  queue.append(counting(9600));
  EXPECT_EQ(take_capture_frame(queue).front(), 1);
  EXPECT_EQ(queue.waiting(), 8000u);
  while (queue.waiting() > 0) take_capture_frame(queue);

  // 1000 a tick: each frame ends in 600 zeros.
  for (int tick = 0; tick < 3; ++tick) {
    queue.append(counting(1000));
    Frame frame = take_capture_frame(queue);
    EXPECT_EQ(frame[999], 1000);
    EXPECT_TRUE(std::all_of(frame.begin() + 1000, frame.end(), [](int16_t s) { return s == 0; }));
  }
  EXPECT_EQ(take_capture_frame(queue), Frame{});
}

TEST(MicrophoneGain, RisesFivePercentATickToItsTarget) {
  MicrophoneGain gain;
  // After these two the history's peak is 0.005 and its tenth-percentile level 0.001: target 2.
  EXPECT_EQ(gain.update(0.005f), 1.0f);
  float expected = 1.0f;
  for (int rise = 1; rise <= 15; ++rise) {
    float g = gain.update(0.001f);
    expected = std::min(expected * 1.05f, 2.0f);
    EXPECT_EQ(g, expected) << rise;
    if (rise < 15) EXPECT_LT(g, 2.0f) << rise;
  }
  EXPECT_EQ(gain.gain(), 2.0f) << "exactly 2 on the 15th tick";
  EXPECT_EQ(gain.update(0.001f), 2.0f);

  // A loud tick lowers the target below the gain: it falls in the same tick.
  EXPECT_EQ(gain.update(0.1f), 1.0f);
}

TEST(MicrophoneGain, SilenceClimbsToOneHundred) {
  MicrophoneGain gain;
  float g = 0;
  for (int tick = 0; tick < 200; ++tick) g = gain.update(0.0f);
  EXPECT_EQ(g, 100.0f);
  // The history holds 100 levels: a loud tick 100 ticks ago no longer counts.
  MicrophoneGain forgetting;
  forgetting.update(1.0f);
  for (int tick = 0; tick < 99; ++tick) forgetting.update(0.0005f);
  EXPECT_EQ(forgetting.gain(), 1.0f);
  EXPECT_GT(forgetting.update(0.0005f), 1.0f);
}

TEST(ApplyGainAndMix, ClampAndSaturate) {
  Frame frame{};
  frame[0] = 1000;
  frame[1] = -1000;
  frame[2] = 20000;
  frame[3] = -20000;
  frame[4] = 3;
  Frame unchanged = frame;
  apply_gain(unchanged, 1.0f);
  EXPECT_EQ(unchanged, frame);
  apply_gain(frame, 2.5f);
  EXPECT_EQ(frame[0], 2500);
  EXPECT_EQ(frame[1], -2500);
  EXPECT_EQ(frame[2], 32767);
  EXPECT_EQ(frame[3], -32768);
  EXPECT_EQ(frame[4], 7);  // 7.5 truncated

  Frame mic{};
  Frame sys{};
  struct Case {
    int16_t mic, sys, mixed;
  };
  const std::vector<Case> cases{
      {30000, 10000, 32767}, {-30000, -10000, -32768}, {100, -50, 50}, {32767, -32768, -1}};
  for (size_t i = 0; i < cases.size(); ++i) {
    mic[i] = cases[i].mic;
    sys[i] = cases[i].sys;
  }
  Frame mixed = mix_frames(mic, sys);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(mixed[i], cases[i].mixed) << i;
}

TEST(FrameLevel, IsRootMeanSquareOverFullScale) {
  Frame frame{};
  EXPECT_EQ(frame_level(frame), 0.0f);
  frame.fill(-32768);
  EXPECT_EQ(frame_level(frame), 1.0f);
  frame.fill(16384);
  EXPECT_EQ(frame_level(frame), 0.5f);
  EXPECT_EQ(frame_level(std::span<const int16_t>()), 0.0f);
}

// A source at `rate` in blocks of the sizes given, cycled, for `seconds` of input.
size_t resampled_samples(uint32_t rate, uint16_t channels, std::vector<size_t> block_frames,
                         int seconds, bool floats) {
  BlockResampler resampler(
      CaptureSource::system,
      {.channels = channels,
       .sample_rate = rate,
       .sample_format = floats ? platform::SampleFormat::kF32 : platform::SampleFormat::kI16});
  size_t left = static_cast<size_t>(rate) * seconds;
  size_t out = 0;
  for (size_t i = 0; left > 0; ++i) {
    const size_t frames = std::min(left, block_frames[i % block_frames.size()]);
    left -= frames;
    if (floats) {
      std::vector<float> block(frames * channels, 0.25f);
      out += resampler.push(std::span<const float>(block)).size();
    } else {
      std::vector<int16_t> block(frames * channels, 1000);
      out += resampler.push(std::span<const int16_t>(block)).size();
    }
  }
  return out;
}

TEST(BlockResampler, GivesExactlySixteenThousandSamplesASecond) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
    std::vector<size_t> blocks;
    bool floats;
  };
  for (const auto& [rate, channels, blocks, floats] :
       std::vector<Case>{{44100, 2, {1024}, true},
                         {44100, 1, {1023, 7, 512, 333}, false},
                         {22050, 2, {1000, 17}, true},
                         {22050, 1, {441, 1}, false},
                         {48000, 2, {1024, 480, 1}, true},
                         {16000, 1, {160, 333}, false}}) {
    EXPECT_EQ(resampled_samples(rate, channels, blocks, 3, floats), 48000u)
        << rate << " Hz in blocks of " << blocks.front();
  }
}

TEST(BlockResampler, KeepsTheSignalAcrossBlocks) {
  // A constant source stays constant: no block boundary inserts a zero.
  BlockResampler resampler(
      CaptureSource::microphone,
      {.channels = 1, .sample_rate = 44100, .sample_format = platform::SampleFormat::kI16});
  std::vector<int16_t> all;
  for (size_t frames : {300, 1024, 5, 2000}) {
    std::vector<int16_t> block(frames, 1234);
    std::vector<int16_t> out = resampler.push(std::span<const int16_t>(block));
    all.insert(all.end(), out.begin(), out.end());
  }
  EXPECT_FALSE(all.empty());
  EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](int16_t s) { return s == 1234; }));
}

struct WavFolder {
  fs::path folder;
  WavFolder() {
    std::string pattern = (fs::temp_directory_path() / "sondrel-wav-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
  }
  ~WavFolder() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path path() const { return folder / "audio.wav"; }
  std::string bytes() const {
    Result<std::string> b = read_file(path());
    return b ? *b : std::string();
  }
};

using testing::u32_at;

TEST(RecordingWav, HeaderBufferAndCheckpoints) {
  WavFolder dir;
  platform::fake::FaultyFileSystem files(dir.folder);
  Result<RecordingWav> wav = RecordingWav::create(files, dir.path());
  ASSERT_TRUE(wav) << wav.error().message;
  std::string bytes = dir.bytes();
  ASSERT_EQ(bytes, wav_header(0));
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 16), 16u);
  EXPECT_EQ(u32_at(bytes, 24), 16000u);
  EXPECT_EQ(u32_at(bytes, 28), 32000u);
  EXPECT_EQ(bytes.substr(20, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(bytes.substr(22, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(bytes.substr(32, 4), std::string("\x02\x00\x10\x00", 4));
  EXPECT_EQ(bytes.substr(36, 4), "data");

  Frame frame{};
  frame[0] = -2;
  // Two frames fit the 8192-byte buffer; the third sends the first two to the file.
  ASSERT_TRUE(wav->append(frame));
  ASSERT_TRUE(wav->append(frame));
  EXPECT_EQ(dir.bytes().size(), 44u);
  ASSERT_TRUE(wav->append(frame));
  EXPECT_EQ(wav->bytes_on_disk(), 6400u);
  EXPECT_EQ(u32_at(dir.bytes(), 40), 0u) << "the header waits for the checkpoint";
  ASSERT_TRUE(wav->checkpoint());
  bytes = dir.bytes();
  EXPECT_EQ(bytes.size(), 44u + 9600u);
  EXPECT_EQ(u32_at(bytes, 4), 9600u + 36u);
  EXPECT_EQ(u32_at(bytes, 40), 9600u);
  EXPECT_EQ(bytes.substr(44 + 3200, 2), std::string("\xfe\xff", 2));
  wav->finish();
}

TEST(RecordingWav, AFailedWriteIsRetriedInPlaceAndNeverCounted) {
  WavFolder dir;
  platform::fake::FaultyFileSystem files(dir.folder);
  Result<RecordingWav> wav = RecordingWav::create(files, dir.path());
  ASSERT_TRUE(wav);
  Frame frame{};
  frame.fill(7);
  ASSERT_TRUE(wav->append(frame));
  files.fail_nth({platform::FileOp::write_at}, 1, ENOSPC);
  ASSERT_TRUE(wav->append(frame));
  EXPECT_FALSE(wav->append(frame)) << "the full buffer could not go out";
  EXPECT_EQ(wav->bytes_on_disk(), 0u);
  wav->finish();  // the retry succeeds: the two buffered frames, at their place
  std::string bytes = dir.bytes();
  EXPECT_EQ(u32_at(bytes, 40), 6400u);
  EXPECT_EQ(bytes.size(), 44u + 6400u);

  // Still failing at the end: the header claims only what reached the file.
  WavFolder full;
  platform::fake::FaultyFileSystem files2(full.folder);
  Result<RecordingWav> wav2 = RecordingWav::create(files2, full.path());
  ASSERT_TRUE(wav2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(wav2->append(frame));
  files2.fail_nth({platform::FileOp::write_at}, 1, ENOSPC);
  wav2->finish();
  EXPECT_EQ(u32_at(full.bytes(), 40), 6400u);
}

}  // namespace
}  // namespace sondrel::meeting_recorder
