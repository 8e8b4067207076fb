#include "import/upload_copy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace sondrel::import {
namespace {

namespace fs = std::filesystem;

TEST(UploadContentType, ByExtensionCaseIgnored) {
  struct Case {
    std::string path;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"/r/a.flac", "audio/flac"},
      {"/r/A.FLAC", "audio/flac"},
      {"/r/a.m4a", "audio/mp4"},
      {"/r/a.M4A", "audio/mp4"},
      {"/r/a.mp3", "audio/mpeg"},
      {"/r/a.aac", "audio/aac"},
      {"/r/a.wav", "audio/wav"},
      {"/r/a.ogg", "audio/wav"},
      {"/r/a.mp4", "audio/wav"},
      {"/r/notes", "audio/wav"},
      {"/r/x.flac/a", "audio/wav"},
      {"/r/a.tar.mp3", "audio/mpeg"},
      {"/r/a.fl\xff"
       "ac",
       "audio/wav"},
  };
  for (const Case& c : cases) EXPECT_EQ(upload_content_type(c.path), c.type) << c.path;
}

struct CopyFolder {
  fs::path path;
  CopyFolder() {
    std::string pattern = (fs::temp_directory_path() / "upload-copy-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~CopyFolder() { fs::remove_all(path); }
};

void wav_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void wav_u16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

std::string pcm_bytes(const std::vector<int16_t>& samples) {
  std::string out;
  for (int16_t s : samples) wav_u16(out, static_cast<uint16_t>(s));
  return out;
}

// A 16 kHz mono 16-bit WAV; `declared` samples in the header when given.
void write_pcm_wav(const fs::path& path, const std::vector<int16_t>& samples,
                   std::optional<uint32_t> declared = std::nullopt) {
  const std::string data = pcm_bytes(samples);
  const uint32_t data_size = declared ? *declared * 2 : static_cast<uint32_t>(data.size());
  std::string out = "RIFF";
  wav_u32(out, 36 + data_size);
  out += "WAVEfmt ";
  wav_u32(out, 16);
  wav_u16(out, 1);
  wav_u16(out, 1);
  wav_u32(out, 16000);
  wav_u32(out, 32000);
  wav_u16(out, 2);
  wav_u16(out, 16);
  out += "data";
  wav_u32(out, data_size);
  out += data;
  std::ofstream(path, std::ios::binary) << out;
}

// Speech-like: a few drifting tones with noise, so the encoder has real work.
std::vector<int16_t> voice_like(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, 300);
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / 16000;
    const double v = 6000 * std::sin(2 * M_PI * (180 + 40 * std::sin(t)) * t) +
                     2500 * std::sin(2 * M_PI * 720 * t) + noise(random);
    out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return out;
}

std::string shell_out(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  out += "exit=" + std::to_string(WEXITSTATUS(::pclose(pipe)));
  return out;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string md5_of(const std::string& bytes, const fs::path& scratch) {
  std::ofstream(scratch, std::ios::binary) << bytes;
  std::string out = shell_out("md5sum '" + scratch.string() + "'");
  return out.substr(0, 32);
}

TEST(ConvertWavToFlac, StreamReadsBackAsTheWav) {
  CopyFolder dir;
  const std::vector<int16_t> samples = voice_like(10'000, 7);
  write_pcm_wav(dir.path / "audio.wav", samples);
  const fs::path flac = dir.path / "upload.flac";
  Result<void> done = convert_wav_to_flac(dir.path / "audio.wav", flac);
  ASSERT_TRUE(done) << done.error().message;

  const std::string q = "'" + flac.string() + "'";
  EXPECT_EQ(shell_out("metaflac --show-sample-rate --show-channels --show-bps --show-total-samples "
                      "--show-min-blocksize --show-max-blocksize " +
                      q),
            "16000\n1\n16\n10000\n4096\n4096\nexit=0");
  EXPECT_EQ(shell_out("metaflac --show-md5sum " + q),
            md5_of(pcm_bytes(samples), dir.path / "pcm") + "\nexit=0");
  EXPECT_EQ(shell_out("flac -s -t " + q + " 2>&1"), "exit=0");

  // The frames as the decoder sees them: 4096, 4096 and the remainder.
  const std::string analysis =
      shell_out("flac -s -a -c " + q + " 2>/dev/null | grep -o 'blocksize=[0-9]*'");
  EXPECT_EQ(analysis, "blocksize=4096\nblocksize=4096\nblocksize=1808\nexit=0");

  const fs::path raw = dir.path / "decoded.raw";
  ASSERT_EQ(shell_out("flac -s -d -f --force-raw-format --endian=little --sign=signed -o '" +
                      raw.string() + "' " + q + " 2>&1"),
            "exit=0");
  EXPECT_TRUE(file_bytes(raw) == pcm_bytes(samples));
}

TEST(ConvertWavToFlac, UnreadableSamplesAreDropped) {
  // A header that declares more than the file holds (a recording cut off): what is there is kept.
  CopyFolder dir;
  const std::vector<int16_t> samples = voice_like(5'000, 3);
  write_pcm_wav(dir.path / "audio.wav", samples, 9'000);
  ASSERT_TRUE(convert_wav_to_flac(dir.path / "audio.wav", dir.path / "upload.flac"));
  EXPECT_EQ(
      shell_out("metaflac --show-total-samples '" + (dir.path / "upload.flac").string() + "'"),
      "5000\nexit=0");
}

TEST(ConvertWavToFlac, FailuresLeaveTheCopyAlone) {
  struct Case {
    std::string name;
    std::optional<std::string> wav;  // none: no file
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "No such file or directory"},
      {"not a wav", std::string("OggS and more"), "not a WAV file"},
      {"8-bit",
       std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\x80\x3e\0\0"
                   "\x01\0\x08\0data\0\0\0\0",
                   44),
       "not 16-bit"},
  };
  for (const Case& c : cases) {
    for (bool earlier : {false, true}) {
      CopyFolder dir;
      const fs::path wav = dir.path / "audio.wav";
      const fs::path flac = dir.path / "upload.flac";
      if (c.wav) std::ofstream(wav, std::ios::binary) << *c.wav;
      if (earlier) std::ofstream(flac, std::ios::binary) << "an earlier copy";
      Result<void> done = convert_wav_to_flac(wav, flac);
      ASSERT_FALSE(done) << c.name;
      EXPECT_NE(done.error().message.find(c.error_part), std::string::npos)
          << c.name << ": " << done.error().message;
      if (earlier) {
        EXPECT_EQ(file_bytes(flac), "an earlier copy") << c.name;
      } else {
        EXPECT_FALSE(fs::exists(flac)) << c.name;
      }
    }
  }
}

TEST(ConvertWavToFlac, ReplacesAnEarlierCopyAndFailsOnAnUnwritablePath) {
  CopyFolder dir;
  write_pcm_wav(dir.path / "audio.wav", voice_like(4'096, 1));
  std::ofstream(dir.path / "upload.flac") << std::string(100'000, 'x');
  ASSERT_TRUE(convert_wav_to_flac(dir.path / "audio.wav", dir.path / "upload.flac"));
  EXPECT_EQ(file_bytes(dir.path / "upload.flac").substr(0, 4), "fLaC");
  Result<void> refused =
      convert_wav_to_flac(dir.path / "audio.wav", dir.path / "no-folder" / "upload.flac");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace sondrel::import
