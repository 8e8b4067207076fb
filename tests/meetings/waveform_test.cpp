#include "meetings/waveform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <sstream>

#include "meetings/audio_fixtures.hpp"
#include "meetings/meeting_file_commands.hpp"
#include "meetings/store_fixture.hpp"

namespace sondrel::meetings {
namespace {

namespace fs = std::filesystem;
using ::testing::Each;
using ::testing::ElementsAre;
using testing::kUserId;
using testing::meeting_id;
using testing::pcm16;
using testing::quoted;
using testing::run_command;
using testing::square16;
using testing::StoreFixture;
using testing::wav_bytes;
using testing::write_bytes;

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "sondrel-waveform-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

std::vector<uint8_t> levels_of(const fs::path& path) {
  Result<std::vector<uint8_t>> levels = read_waveform(path);
  EXPECT_TRUE(levels) << (levels ? "" : levels.error().message);
  return levels ? *levels : std::vector<uint8_t>{};
}

TEST(WaveformLevel, LinearInDecibelsBetweenTheFloorAndTheCeiling) {
  struct Case {
    double rms;
    int level;
  };
  for (const Case& c : std::vector<Case>{{0.01, 74},
                                         {0.1, 181},
                                         {0.25, 223},
                                         {0.5, 255},
                                         {1.0, 255},
                                         {0.0, 0},
                                         {1e-12, 0},
                                         {std::pow(10.0, -54.0 / 20), 0},
                                         {std::pow(10.0, -30.0 / 20), 128},  // 127.5 rounds up
                                         {std::pow(10.0, -6.0 / 20), 255}}) {
    EXPECT_EQ(waveform_level(c.rms), c.level) << c.rms;
  }
}

TEST(WaveformBucketSize, AHundredMillisecondsOfEveryChannel) {
  struct Case {
    int rate, channels;
    uint64_t bucket;
  };
  for (const Case& c : std::vector<Case>{{16000, 1, 1600},
                                         {48000, 2, 9600},
                                         {44100, 0, 4410},  // no channel count: one
                                         {19, 1, 1},
                                         {8, 2, 2},
                                         {9, 0, 1}}) {
    EXPECT_EQ(waveform_bucket_size(c.rate, c.channels), c.bucket) << c.rate << "/" << c.channels;
  }
}

TEST(WaveformTotals, AStereoStreamWithoutAChannelCountFillsBucketsOfHalfTheFrames) {
  // 48 kHz stereo read as one channel: buckets of 4,800 samples, 50 ms of stereo each.
  const uint64_t bucket = waveform_bucket_size(48000, 0);
  WaveformTotals totals;
  for (int frame = 0; frame < 4800; ++frame) {
    totals.add(frame < 2400 ? 0.5f : 0.0f, bucket);  // left
    totals.add(frame < 2400 ? 0.5f : 0.0f, bucket);  // right
  }
  EXPECT_THAT(totals.levels, ElementsAre(255, 0));
  EXPECT_EQ(totals.count, 0u);
}

TEST(ReadWaveform, BucketsOfGeneratedWavFiles) {
  TempFolder t;
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<uint8_t> levels;
  };
  std::vector<int16_t> with_tail(16800, 0);
  for (size_t i = 16000; i < with_tail.size(); ++i) with_tail[i] = (i % 2) ? 3277 : -3277;
  std::vector<int16_t> stereo_left_only;
  for (int i = 0; i < 4800; ++i) {
    stereo_left_only.push_back(i % 2 ? 16384 : -16384);
    stereo_left_only.push_back(0);
  }
  std::string u8(1600, char(128 + 32));
  std::string s24, s32, f32, f64;
  for (int i = 0; i < 1600; ++i) {
    testing::append_le<int32_t>(s24, (i % 2 ? 1 : -1) * 0x200000, 3);
    testing::append_le<int32_t>(s32, (i % 2 ? 1 : -1) * 0x20000000);
    testing::append_le<float>(f32, i % 2 ? 0.25f : -0.25f);
    testing::append_le<double>(f64, i % 2 ? 0.25 : -0.25);
  }
  const std::vector<Case> cases = {
      // The 11th level is of its own 800 samples (r = 0.1), not of a whole bucket (r = 0.07: 172).
      {"16,800 samples",
       wav_bytes(16000, 1, 16, pcm16(with_tail)),
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 181}},
      {"exact multiple", wav_bytes(16000, 1, 16, pcm16(std::vector<int16_t>(3200, 0))), {0, 0}},
      {"header only", wav_bytes(16000, 1, 16, ""), {}},
      {"full-scale square", wav_bytes(16000, 1, 16, pcm16(square16(4800, 32767))), {255, 255, 255}},
      {"r = 0.01", wav_bytes(16000, 1, 16, pcm16(square16(1600, 328))), {74}},
      {"r = 0.25", wav_bytes(16000, 1, 16, pcm16(square16(1600, 8192))), {223}},
      {"a rate below 20 Hz", wav_bytes(8, 1, 16, pcm16({32767, 0, 3277, 328})), {255, 0, 181, 74}},
      // Both channels in one bucket: r = sqrt(0.25 / 2), where a mix-down would give 223.
      {"48 kHz stereo", wav_bytes(48000, 2, 16, pcm16(stereo_left_only)), {239}},
      {"unsigned 8-bit", wav_bytes(16000, 1, 8, u8), {223}},
      {"signed 24-bit", wav_bytes(16000, 1, 24, s24), {223}},
      {"signed 32-bit", wav_bytes(16000, 1, 32, s32), {223}},
      {"32-bit float", wav_bytes(16000, 1, 32, f32, 3), {223}},
      {"64-bit float", wav_bytes(16000, 1, 64, f64, 3), {223}},
  };
  for (const Case& c : cases) {
    const fs::path file = t.path / "audio.wav";
    write_bytes(file, c.bytes);
    EXPECT_EQ(levels_of(file), c.levels) << c.label;
  }
  // Silence stays at the floor whatever its length.
  write_bytes(t.path / "audio.wav", wav_bytes(16000, 1, 16, pcm16(std::vector<int16_t>(40000))));
  std::vector<uint8_t> silent = levels_of(t.path / "audio.wav");
  EXPECT_EQ(silent.size(), 25u);
  EXPECT_THAT(silent, Each(0));
}

TEST(ReadWaveform, WhatIsNoAudioGivesOneText) {
  TempFolder t;
  struct Case {
    const char* label;
    std::optional<std::string> bytes;
  };
  for (const Case& c : std::vector<Case>{
           {"zero bytes", std::string()},
           {"text", std::string("this is not audio, only words in a file named like one\n")},
           {"truncated header", wav_bytes(16000, 1, 16, pcm16(square16(100, 1))).substr(0, 20)},
           {"missing", std::nullopt},
       }) {
    const fs::path file = t.path / (std::string(c.label) + ".wav");
    if (c.bytes) write_bytes(file, *c.bytes);
    Result<std::vector<uint8_t>> levels = read_waveform(file);
    ASSERT_FALSE(levels) << c.label;
    EXPECT_EQ(levels.error().message, kCouldntReadAudio) << c.label;
  }
}

// The ffmpeg command line's RMS over the same windows (asetnsamples + astats), in levels.
std::vector<int> reference_levels(const fs::path& audio, int window_frames, const fs::path& out) {
  const std::string filter = "asetnsamples=n=" + std::to_string(window_frames) +
                             ":p=0,astats=metadata=1:reset=1,ametadata=mode=print:key="
                             "lavfi.astats.Overall.RMS_level:file=" +
                             out.string();
  EXPECT_EQ(run_command("ffmpeg -v error -nostdin -i " + quoted(audio) + " -af '" + filter +
                        "' -f null -"),
            0);
  std::ifstream in(out);
  std::vector<int> levels;
  const std::string key = "lavfi.astats.Overall.RMS_level=";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) != 0) continue;
    const std::string value = line.substr(key.size());
    const double decibels = value == "-inf" ? -1000 : std::stod(value);
    levels.push_back(waveform_level(std::pow(10.0, decibels / 20.0)));
  }
  return levels;
}

TEST(ReadWaveform, MatchesTheFfmpegCommandLineOnRealRecordings) {
  TempFolder t;
  // A tone whose loudness sweeps from about -54 to -8 dBFS and back, so the levels vary.
  const std::string loudness = "(0.002+0.2*(1+sin(2*PI*0.7*t)))";
  const fs::path mono = t.path / "mono.wav";
  const fs::path stereo = t.path / "stereo.wav";
  const fs::path m4a = t.path / "audio.m4a";
  ASSERT_EQ(run_command("ffmpeg -v error -nostdin -f lavfi -i \"aevalsrc=exprs='sin(2*PI*440*t)*" +
                        loudness + "':s=16000:d=3.05\" -c:a pcm_s16le " + quoted(mono)),
            0);
  ASSERT_EQ(run_command("ffmpeg -v error -nostdin -f lavfi -i \"aevalsrc=exprs='sin(2*PI*440*t)*" +
                        loudness + "|0.5*sin(2*PI*330*t)*" + loudness +
                        "':s=48000:c=stereo:d=3.02\" -c:a pcm_s16le " + quoted(stereo)),
            0);
  ASSERT_EQ(run_command("ffmpeg -v error -nostdin -i " + quoted(stereo) + " -c:a aac -b:a 128k " +
                        quoted(m4a)),
            0);
  struct Case {
    fs::path file;
    int window_frames;
    size_t levels;
  };
  for (const Case& c : std::vector<Case>{{mono, 1600, 31}, {stereo, 4800, 31}, {m4a, 4800, 0}}) {
    std::vector<uint8_t> ours = levels_of(c.file);
    std::vector<int> reference = reference_levels(c.file, c.window_frames, t.path / "ref.txt");
    if (c.levels != 0) EXPECT_EQ(ours.size(), c.levels) << c.file;
    ASSERT_EQ(ours.size(), reference.size()) << c.file;
    ASSERT_GT(ours.size(), 20u);
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_NEAR(ours[i], reference[i], 1) << c.file << " level " << i;
    }
    EXPECT_GT(
        *std::max_element(ours.begin(), ours.end()) - *std::min_element(ours.begin(), ours.end()),
        100)
        << c.file;
  }

  // Bytes overwritten in the middle of the AAC data: a curve or the one text, never a crash.
  std::string bytes;
  {
    std::ifstream in(m4a, std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    bytes = whole.str();
  }
  for (size_t at : {bytes.size() / 3, bytes.size() / 2, bytes.size() * 3 / 4}) {
    std::string damaged = bytes;
    for (size_t i = at; i < at + 400 && i < damaged.size(); ++i) damaged[i] = char(i * 37);
    write_bytes(t.path / "damaged.m4a", damaged);
    Result<std::vector<uint8_t>> levels = read_waveform(t.path / "damaged.m4a");
    if (!levels) {
      EXPECT_EQ(levels.error().message, kCouldntReadAudio);
    }
  }
}

TEST(MeetingWaveform, FindsTheStoredRecordingWithoutTheDocument) {
  StoreFixture f;
  Runtime runtime;
  auto ask = [&](std::optional<std::string> user, std::string id) {
    return runtime.spawn_future(meeting_waveform(f.store.get(), &runtime, user, id)).get();
  };
  const std::string id = meeting_id(1);
  fs::create_directories(f.folder(id));
  EXPECT_EQ(ask(std::nullopt, id).error().message, kSignInToUseMeetings);
  EXPECT_EQ(ask(std::string(), id).error().message, kSignInToUseMeetings);
  EXPECT_EQ(ask(std::string(kUserId), "not-an-id").error().message, kUnknownMeeting);
  EXPECT_EQ(ask(std::string(kUserId), id).error().message, kCouldntReadAudio);
  EXPECT_EQ(ask(std::string(kUserId), meeting_id(2)).error().message, kCouldntReadAudio);

  // No "meeting.json" in the folder: the recording alone answers.
  write_bytes(f.folder(id) / "audio.wav", wav_bytes(16000, 1, 16, pcm16(square16(3200, 8192))));
  Result<std::vector<uint8_t>> levels = ask(std::string(kUserId), id);
  ASSERT_TRUE(levels);
  EXPECT_THAT(*levels, ElementsAre(223, 223));
  // The same through the command table.
  bridge::CommandRegistry registry(runtime);
  register_meeting_file_commands(registry, *f.store, runtime, [] { return std::string(kUserId); });
  std::promise<shell::CommandRequest::Reply> replied;
  shell::CommandRequest request{
      .command = "meeting_waveform",
      .json_args = "{\"id\":\"" + id + "\"}",
      .window_label = "main",
      .shell = &f.shell,
      .respond = [&replied](shell::CommandRequest::Reply r) { replied.set_value(r); }};
  ASSERT_TRUE(registry.dispatch(request));
  shell::CommandRequest::Reply reply = replied.get_future().get();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "[223,223]");
  // "audio.m4a" comes first, even when it does not read.
  write_bytes(f.folder(id) / "audio.m4a", "not audio");
  EXPECT_EQ(ask(std::string(kUserId), id).error().message, kCouldntReadAudio);
}

}  // namespace
}  // namespace sondrel::meetings
