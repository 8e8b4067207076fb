#include "meeting_audio/wav_file.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "meeting_audio/audio_helpers.hpp"

namespace sondrel::meeting_audio {
namespace {

using namespace testing;
using meetings::testing::append_le;

std::vector<int16_t> read_all(WavReader& reader) {
  std::vector<int16_t> out;
  while (std::optional<int16_t> s = reader.next()) out.push_back(*s);
  return out;
}

TEST(WavReader, ReadsTheFormatOfAnyIntegerPcm) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
    size_t data_bytes;
    uint64_t samples;
  };
  const Case cases[] = {
      {16000, 1, 16, 3200, 1600}, {44100, 2, 16, 4000, 2000}, {48000, 1, 24, 300, 100},
      {8000, 1, 8, 5, 5},         {16000, 6, 32, 240, 60},    {16000, 2, 16, 7, 2},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    const fs::path path = dir.path / "in.wav";
    write_bytes(path, wav_bytes(c.rate, c.channels, c.bits, std::string(c.data_bytes, '\1')));
    Result<WavReader> reader = WavReader::open(platform::posix_file_system(), path);
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ(reader->format(), (WavFormat{c.channels, c.rate, c.bits})) << c.rate;
    EXPECT_EQ(reader->sample_count(), c.samples) << c.rate << " " << c.channels;
  }
}

TEST(WavReader, RefusesWhatIsNotIntegerPcm) {
  TempFolder dir;
  const fs::path path = dir.path / "in.wav";
  struct Case {
    std::string bytes;
    std::string_view error;
  };
  const Case cases[] = {
      {wav_bytes(16000, 1, 32, std::string(8, '\0'), 3), kNotIntegerPcm},
      {"RIFF\4\0\0\0WAVX", kNotAWav},
      {"", kNotAWav},
      {wav_bytes(16000, 1, 16, "").substr(0, 36), kNotAWav},  // no data chunk
  };
  for (const Case& c : cases) {
    write_bytes(path, c.bytes);
    Result<WavReader> reader = WavReader::open(platform::posix_file_system(), path);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().message, c.error);
  }
  Result<WavReader> missing = WavReader::open(platform::posix_file_system(), dir.path / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Couldn't read the WAV: No such file or directory");
}

// A recording cut off by a crash declares too little (nothing within its first 5 s) or, with a
// header from a longer take, too much: the samples present count.
TEST(WavReader, MeasuresTheSamplesOfACrashCutRecording) {
  TempFolder dir;
  const fs::path path = dir.path / "audio.wav";
  std::vector<int16_t> samples = tone(16000 * 3 + 7, 16000, 440, 0.3);
  const std::string data = pcm16(samples) + "\x55";  // and half a sample
  const std::string full = mono16_wav(samples);
  for (uint32_t declared : {0u, 16000u, 16000u * 6, 0xffffffffu}) {
    std::string bytes = full.substr(0, 40);
    append_le<uint32_t>(bytes, declared);
    bytes += data;
    write_bytes(path, bytes);
    Result<WavReader> reader = WavReader::open(platform::posix_file_system(), path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->sample_count(), samples.size()) << declared;
    EXPECT_EQ(read_all(*reader), samples) << declared;
  }
  // A chunk after the data keeps the declared size.
  std::string tagged = full + "LIST";
  append_le<uint32_t>(tagged, 4);
  tagged += "INFO";
  write_bytes(path, tagged);
  Result<WavReader> reader = WavReader::open(platform::posix_file_system(), path);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->sample_count(), samples.size());
}

TEST(WavWriter, WritesWhatTheReaderReadsBack) {
  TempFolder dir;
  const fs::path path = dir.path / "out.wav";
  for (size_t count : {size_t{0}, size_t{1}, size_t{4095}, size_t{20000}}) {
    const std::vector<int16_t> samples = tone(count, 16000, 1000, 0.9);
    Result<WavWriter> writer = WavWriter::create(platform::posix_file_system(), path, {});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(samples));
    ASSERT_TRUE(writer->finish());
    Result<std::string> bytes = read_file(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, mono16_wav(samples)) << count;
  }
}

TEST(WavWriter, ReportsTheFileSystemsError) {
  Result<WavWriter> writer =
      WavWriter::create(platform::posix_file_system(), "/nonexistent-folder/out.wav", {});
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().message, "Couldn't write the WAV: No such file or directory");
}

}  // namespace
}  // namespace sondrel::meeting_audio
