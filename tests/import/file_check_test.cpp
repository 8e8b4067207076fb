#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "import/import_audio.hpp"

namespace sondrel::import {
namespace {

namespace fs = std::filesystem;

int run(const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()); }

// A sparse WAV of 8 kHz 8-bit mono whose header declares `data_bytes` of samples.
void sparse_wav(const fs::path& path, uint64_t data_bytes, uint64_t file_size = 0) {
  std::string h = "RIFF";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](uint16_t v) {
    h += static_cast<char>(v & 0xff);
    h += static_cast<char>(v >> 8);
  };
  u32(static_cast<uint32_t>(std::min<uint64_t>(36 + data_bytes, 0xffffffff)));
  h += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(8000);
  u16(1);
  u16(8);
  h += "data";
  u32(static_cast<uint32_t>(std::min<uint64_t>(data_bytes, 0xffffffff)));
  std::ofstream(path, std::ios::binary).write(h.data(), std::streamsize(h.size()));
  fs::resize_file(path, file_size != 0 ? file_size : 44 + data_bytes);
}

class FileCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ =
        new fs::path(fs::temp_directory_path() / ("import-files-" + std::to_string(::getpid())));
    fs::create_directories(*folder_);
    const std::string f = folder_->string() + "/";
    const std::string tone = "ffmpeg -y -f lavfi -i sine=frequency=440:duration=3 ";
    const struct {
      const char* name;
      const char* options;
    } made[] = {
        {"u8.wav", "-c:a pcm_u8"},
        {"s16.wav", "-c:a pcm_s16le -ac 2"},
        {"s24.wav", "-c:a pcm_s24le -ar 48000"},
        {"f32.wav", "-c:a pcm_f32le"},
        {"cbr.mp3", "-c:a libmp3lame -b:a 64k"},
        {"vbr.mp3", "-c:a libmp3lame -q:a 4"},
        {"no-header.mp3", "-c:a libmp3lame -b:a 64k -write_xing 0"},
        {"talk.m4a", "-c:a aac"},
        {"adts.aac", "-c:a aac -f adts"},
        {"talk.flac", "-c:a flac"},
        {"capitals.MP3", "-c:a libmp3lame -f mp3"},
        {"talk.ogg", "-c:a libvorbis"},
        {"talk.opus", "-c:a libopus"},
        {"talk.webm", "-c:a libopus"},
        {"noextension", "-c:a pcm_s16le -f wav"},
    };
    for (const auto& m : made) {
      ASSERT_EQ(run(tone + m.options + " " + f + m.name), 0) << m.name;
    }
    ASSERT_EQ(run("ffmpeg -y -f lavfi -i testsrc=duration=3:size=64x48:rate=10 -f lavfi -i "
                  "sine=duration=3 -c:v libx264 -c:a aac -shortest " +
                  f + "film.mp4"),
              0);
    ASSERT_EQ(run("ffmpeg -y -f lavfi -i testsrc=duration=3:size=64x48:rate=10 -c:v libx264 " + f +
                  "silent.mp4"),
              0);
    // Three hours at a low rate without the header that states its length: libavformat can
    // only guess one from the bit rate.
    ASSERT_EQ(run("ffmpeg -y -f lavfi -i sine=frequency=300:sample_rate=8000:duration=10800 "
                  "-c:a libmp3lame -b:a 8k -write_xing 0 " +
                  f + "three-hours.mp3"),
              0);
    std::ofstream(f + "text.mp3") << "These are words, not a recording.\n";
    fs::create_directory(f + "folder.wav");
    fs::create_symlink(f + "s16.wav", f + "link.wav");
    ASSERT_EQ(::mkfifo((f + "pipe.wav").c_str(), 0600), 0);
    sparse_wav(f + "hour.wav", 8000ull * 3600);
    sparse_wav(f + "hour-and-half-second.wav", 8000ull * 3600 + 4000);
    sparse_wav(f + "hour-and-minute.wav", 8000ull * 3661);
    sparse_wav(f + "largest.wav", 4'294'967'296ull - 44);
    sparse_wav(f + "too-large.txt", 1000, 4'294'967'297ull);
    sparse_wav(f + "too-large.wav", 1000, 4'294'967'297ull);
    // Damaged in the middle: a run of garbage over some frames.
    fs::copy_file(f + "cbr.mp3", f + "damaged.mp3");
    {
      std::fstream damaged(f + "damaged.mp3", std::ios::in | std::ios::out | std::ios::binary);
      damaged.seekp(static_cast<std::streamoff>(fs::file_size(f + "damaged.mp3") / 2));
      const std::string garbage(600, '\x5a');
      damaged.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    // Cut short: the first half of each file.
    for (const char* name : {"cbr.mp3", "talk.m4a"}) {
      fs::copy_file(f + name, f + "cut-" + name);
      fs::resize_file(f + "cut-" + name, fs::file_size(f + name) / 2);
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    delete folder_;
  }
  static fs::path path(const std::string& name) { return *folder_ / name; }
  static fs::path* folder_;
};
fs::path* FileCheck::folder_ = nullptr;

// The check's text, or "ok" and the declared length.
std::string checked(const fs::path& path) {
  Result<ImportAudio> audio = check_import_file(path);
  if (!audio) return audio.error().message;
  return "ok " + (audio->declared_duration ? std::to_string(*audio->declared_duration) : "none");
}

// 16 kHz samples of the whole recording, or the decoding's text.
std::string decoded_samples(const fs::path& path) {
  Result<ImportAudio> audio = check_import_file(path);
  if (!audio) return audio.error().message;
  std::atomic<bool> cancel{false};
  uint64_t total = 0;
  for (;;) {
    auto chunk = decode_to_mono16k(*audio, cancel);
    if (!chunk) return chunk.error().message;
    if (!*chunk) return std::to_string(total);
    EXPECT_EQ((*chunk)->start, total);
    total += (*chunk)->samples.size();
  }
}

TEST_F(FileCheck, EachFileGetsItsResult) {
  const std::string unreadable(kUnreadableFile);
  struct Case {
    const char* name;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"u8.wav", "ok 3"},
      {"s16.wav", "ok 3"},
      {"s24.wav", "ok 3"},
      {"f32.wav", "ok 3"},
      {"vbr.mp3", "ok 4"},  // the encoder's padding lengthens it past 3 s
      {"cbr.mp3", "ok 4"},
      // A length guessed from the bit rate is no declared length.
      {"no-header.mp3", "ok none"},
      {"three-hours.mp3", "ok none"},
      {"capitals.MP3", "ok 4"},
      {"talk.m4a", "ok 3"},
      {"adts.aac", "ok none"},  // a stream of frames: its length too is only guessed
      {"talk.flac", "ok 3"},
      {"film.mp4", "ok 3"},
      {"talk.ogg", unreadable},
      {"talk.opus", unreadable},
      {"talk.webm", unreadable},
      {"noextension", unreadable},
      {"silent.mp4", unreadable},
      {"text.mp3", unreadable},
      {"folder.wav", unreadable},
      {"link.wav", unreadable},
      {"pipe.wav", unreadable},
      {"missing.wav", unreadable},
      {"hour.wav", "ok 3600"},
      {"hour-and-half-second.wav", recording_minutes_text(61)},
      {"hour-and-minute.wav", recording_minutes_text(62)},
      // Exactly 4 GiB passes the size limit (and then is far too long); one byte more does
      // not, whatever the extension.
      {"largest.wav", recording_minutes_text(8948)},
      {"too-large.wav", std::string(kFileTooLarge)},
      {"too-large.txt", std::string(kFileTooLarge)},
      {"cut-cbr.mp3", "ok 4"},
      {"cut-talk.m4a", unreadable},  // its index, at the end, is cut off
  };
  for (const Case& c : cases) EXPECT_EQ(checked(path(c.name)), c.result) << c.name;
}

TEST_F(FileCheck, DecodesWholeRecordings) {
  struct Case {
    const char* name;
    uint64_t low, high;  // 16 kHz samples of 3 s, give or take the codec's padding
  };
  for (auto [name, low, high] :
       {Case{"u8.wav", 48000, 48000}, Case{"s16.wav", 48000, 48000}, Case{"s24.wav", 48000, 48000},
        Case{"f32.wav", 48000, 48000}, Case{"talk.flac", 48000, 48000},
        Case{"cbr.mp3", 48000, 50000}, Case{"no-header.mp3", 48000, 50000},
        Case{"talk.m4a", 48000, 50000}, Case{"film.mp4", 48000, 50000}}) {
    const std::string got = decoded_samples(path(name));
    const uint64_t n = std::strtoull(got.c_str(), nullptr, 10);
    EXPECT_TRUE(n >= low && n <= high) << name << ": " << got;
  }
  // Without a declared length the decoding itself stops the recording past the hour.
  EXPECT_EQ(decoded_samples(path("three-hours.mp3")), recording_minutes_text(61));
  // The damaged frames are skipped; the rest of the recording decodes.
  const std::string damaged = decoded_samples(path("damaged.mp3"));
  const uint64_t kept = std::strtoull(damaged.c_str(), nullptr, 10);
  EXPECT_TRUE(kept >= 40000 && kept <= 50000) << damaged;
  // Half of the file decodes to about half of the recording.
  const uint64_t cut = std::strtoull(decoded_samples(path("cut-cbr.mp3")).c_str(), nullptr, 10);
  EXPECT_GT(cut, 16000u);
  EXPECT_LT(cut, 36000u);
}

TEST(OpenImportWav, HeaderDeclaresEveryWrittenPiece) {
  const fs::path folder = fs::temp_directory_path() / ("import-wav-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "audio.wav") << "an older file, longer than what replaces it, by far";
  Result<ImportWav> wav = open_import_wav(folder);
  ASSERT_TRUE(wav);
  auto declared = [&] {
    std::ifstream in(folder / "audio.wav", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto u32 = [&](size_t at) {
      return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
             uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    return std::tuple(bytes.size(), u32(4), u32(40));
  };
  EXPECT_EQ(declared(), std::tuple(size_t{44}, 36u, 0u));
  std::vector<int16_t> piece(1000, 7);
  ASSERT_TRUE(wav->write(piece));
  EXPECT_EQ(declared(), std::tuple(size_t{2044}, 2036u, 2000u));
  ASSERT_TRUE(wav->write(piece));
  EXPECT_EQ(declared(), std::tuple(size_t{4044}, 4036u, 4000u));
  EXPECT_TRUE(wav->finish());
  EXPECT_FALSE(wav->write(piece));
  fs::remove_all(folder);
  EXPECT_FALSE(open_import_wav(folder / "absent"));
}

}  // namespace
}  // namespace sondrel::import
