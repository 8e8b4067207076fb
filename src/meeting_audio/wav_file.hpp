#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/file_system.hpp"

// The meeting audio's own WAV files: RIFF/WAVE with integer PCM. The reader takes any channel
// count, rate and sample width, so that a caller can see the format and refuse it; only 16-bit
// samples can be read out. The writer writes 16-bit PCM. Both go through platform::FileSystem.
namespace sondrel::meeting_audio {

struct WavFormat {
  uint16_t channels = 1;
  uint32_t sample_rate = 16000;
  uint16_t bits_per_sample = 16;
  friend bool operator==(const WavFormat&, const WavFormat&) = default;
};

inline constexpr std::string_view kNotAWav = "not a WAV file";
inline constexpr std::string_view kNotIntegerPcm = "the WAV is not integer PCM";

// Threads: one at a time.
class WavReader {
 public:
  // Reads the header. The length is what the data chunk really holds: when "data" is the file's
  // last chunk, its declared size is not trusted (a recording cut off by a crash declares too
  // little, or nothing), and the whole frames present up to the end of the file count.
  static Result<WavReader> open(platform::FileSystem& files, const std::filesystem::path& path);
  WavReader(WavReader&& other) noexcept;
  WavReader& operator=(WavReader&& other) noexcept;
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;
  ~WavReader();

  const WavFormat& format() const { return format_; }
  // Samples of all channels together (whole frames only).
  uint64_t sample_count() const { return sample_count_; }

  // 16-bit files only: the next samples into `out`; fewer than asked only at the end. A read error
  // is returned once; the reader then stays at its end.
  Result<size_t> read(std::span<int16_t> out);
  // One sample, or none at the end or after a read error (kept in `failure`).
  std::optional<int16_t> next() {
    if (buffered_ == taken_ && !refill()) return std::nullopt;
    return buffer_[taken_++];
  }
  const std::optional<Error>& failure() const { return failure_; }

 private:
  WavReader(platform::FileSystem& files, platform::FileHandle file);
  bool refill();
  void close();

  platform::FileSystem* files_;
  platform::FileHandle file_;
  WavFormat format_;
  uint64_t data_offset_ = 0;
  uint64_t sample_count_ = 0;
  uint64_t samples_read_ = 0;
  std::vector<int16_t> buffer_;
  size_t buffered_ = 0;
  size_t taken_ = 0;
  std::optional<Error> failure_;
};

// Threads: one at a time.
class WavWriter {
 public:
  // Creates (or empties) the file; the format's width must be 16 bits.
  static Result<WavWriter> create(platform::FileSystem& files, const std::filesystem::path& path,
                                  WavFormat format);
  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // Closes a file that was not finished (its header then declares no samples).
  ~WavWriter();

  Result<void> write(std::span<const int16_t> samples);
  // Writes what is buffered and the final header, syncs and closes the file.
  Result<void> finish();

 private:
  WavWriter(platform::FileSystem& files, platform::FileHandle file, WavFormat format);
  Result<void> flush();

  platform::FileSystem* files_;
  platform::FileHandle file_;
  WavFormat format_;
  std::string pending_;
  uint64_t data_bytes_ = 0;
  bool open_ = true;
};

// The 44-byte header of 16-bit PCM with `data_bytes` of samples.
std::string wav_header(WavFormat format, uint32_t data_bytes);

}  // namespace sondrel::meeting_audio
