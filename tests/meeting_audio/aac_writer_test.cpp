#include "meeting_audio/aac_writer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

#include "meeting_audio/audio_helpers.hpp"
#include "platform/fake/faulty_file_system.hpp"

namespace sondrel::meeting_audio {
namespace {

using namespace testing;

// The writer pulls 100 ms blocks: after a short last block it asks once more, after a full one
// it does not, so the pulls after the end tell the block size.
TEST(WriteAacM4a, PullsTenthOfASecondBlocksAndWritesAnMp4Track) {
  struct Case {
    uint32_t rate;
    size_t samples;
    size_t end_pulls;
  };
  const Case cases[] = {
      {48000, 9600, 1}, {48000, 4800, 1}, {48000, 4801, 2}, {48000, 1600, 2},
      {16000, 1600, 1}, {16000, 4800, 1}, {16000, 1601, 2}, {48000, 0, 1},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.samples) + " samples");
    const fs::path path = dir.path / "audio.part.m4a";
    VectorSource source(tone(c.samples, c.rate, 1000, 0.3));
    Result<void> written = write_aac_m4a(platform::posix_file_system(), path, c.rate, source);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(source.end_pulls, c.end_pulls);
    const std::string probe = ffprobe(path);
    EXPECT_EQ(probe_value(probe, "TAG:major_brand"), "isom");  // MPEG-4, not QuickTime
    if (c.samples == 0) continue;  // an empty track, which ffprobe does not list
    EXPECT_EQ(probe_value(probe, "codec_name"), "aac") << probe;
    EXPECT_EQ(probe_value(probe, "sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(probe_value(probe, "channels"), "1");
    EXPECT_NE(probe_value(probe, "format_name").find("mp4"), std::string::npos);
    const double seconds = double(c.samples) / c.rate;
    EXPECT_NEAR(probe_seconds(path), seconds, 1024.0 / c.rate);
    std::optional<double> stated = m4a_seconds(platform::posix_file_system(), path);
    ASSERT_TRUE(stated);
    EXPECT_NEAR(*stated, seconds, 1024.0 / c.rate);
  }
}

TEST(WriteAacM4a, KeepsAToneAtItsFrequencyAndLevel) {
  TempFolder dir;
  const fs::path path = dir.path / "tone.m4a";
  const std::vector<int16_t> in = tone(48000 * 2, 48000, 1000, 0.25);
  VectorSource source(in);
  ASSERT_TRUE(write_aac_m4a(platform::posix_file_system(), path, 48000, source));
  const std::vector<int16_t> out = decode(path);
  ASSERT_NEAR(double(out.size()), double(in.size()), 1024);
  // The spectrum's peak over one second in the middle, in 0.5 Hz steps.
  double best = 0, best_power = 0;
  for (double f = 900; f <= 1100; f += 0.5) {
    const double p = power_at(out, 24000, 72000, 48000, f);
    if (p > best_power) best_power = p, best = f;
  }
  EXPECT_NEAR(best, 1000, 2);
  EXPECT_NEAR(10 * std::log10(rms(out, 24000, 72000) / rms(in, 24000, 72000)) * 2, 0.0, 0.5);
}

TEST(WriteAacM4a, KeepsBothTonesOfATwoToneSource) {
  TempFolder dir;
  const fs::path path = dir.path / "two.m4a";
  std::vector<int16_t> in = tone(48000 * 2, 48000, 440, 0.2);
  const std::vector<int16_t> high = tone(in.size(), 48000, 3000, 0.2);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(in[i] + high[i]);
  VectorSource source(in);
  ASSERT_TRUE(write_aac_m4a(platform::posix_file_system(), path, 48000, source));
  const std::vector<int16_t> out = decode(path);
  ASSERT_GE(out.size(), 72000u);
  for (double f : {440.0, 3000.0}) {
    const double db = 10 * std::log10(power_at(out, 24000, 72000, 48000, f) /
                                      power_at(in, 24000, 72000, 48000, f));
    EXPECT_NEAR(db, 0.0, 0.5) << f;
  }
  // Between them, nothing of either's strength.
  EXPECT_LT(power_at(out, 24000, 72000, 48000, 1700),
            power_at(out, 24000, 72000, 48000, 440) * 1e-3);
}

TEST(WriteAacM4a, FailsInTheFileSystemsWords) {
  TempFolder dir;
  VectorSource source(tone(4800, 48000, 1000, 0.3));
  Result<void> written = write_aac_m4a(platform::posix_file_system(),
                                       dir.path / "missing" / "audio.part.m4a", 48000, source);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "AAC writer: open: No such file or directory");

  // A full disk in the middle of the file.
  platform::fake::FaultyFileSystem faulty(dir.path);
  faulty.fail_nth({platform::FileOp::write_at}, 2, ENOSPC);
  VectorSource long_source(tone(48000 * 12, 48000, 1000, 0.3));
  written = write_aac_m4a(faulty, dir.path / "full.m4a", 48000, long_source);
  ASSERT_FALSE(written);
  EXPECT_TRUE(faulty.fault_fired());
  EXPECT_EQ(written.error().message.rfind("AAC writer: ", 0), 0u) << written.error().message;
  EXPECT_NE(written.error().message.find(": No space left on device"), std::string::npos)
      << written.error().message;
}

TEST(M4aSeconds, StatesNothingForWhatIsNoMpeg4Audio) {
  TempFolder dir;
  write_bytes(dir.path / "a.m4a", "not an mp4 at all");
  write_bytes(dir.path / "b.m4a", mono16_wav(tone(1600, 16000, 440, 0.1)));
  for (const char* name : {"a.m4a", "b.m4a", "missing.m4a"}) {
    EXPECT_FALSE(m4a_seconds(platform::posix_file_system(), dir.path / name)) << name;
  }
}

}  // namespace
}  // namespace sondrel::meeting_audio
