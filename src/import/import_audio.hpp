#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

// The checks every imported recording passes, and its decoding into pieces of 16 kHz mono
// 16-bit audio that are transcribed one by one.
namespace sondrel::import {

inline constexpr std::string_view kUnreadableFile =
    "Sondrel can't read that file. Try an m4a, mp3, wav, or mp4 recording.";
inline constexpr std::string_view kFileTooLarge = "That file is larger than 4 GB.";
// "That recording is {} minutes. Import works with recordings up to 60 minutes."
std::string recording_minutes_text(uint64_t minutes);

inline constexpr std::array<std::string_view, 5> kAudioExtensions = {"m4a", "mp3", "wav", "aac",
                                                                     "flac"};
inline constexpr std::array<std::string_view, 3> kVideoExtensions = {"mp4", "mov", "m4v"};

inline constexpr uint64_t kLargestFile = 4'294'967'296;
inline constexpr double kLongestRecordingSeconds = 3600;
inline constexpr size_t kReadBufferBytes = 65'536;
inline constexpr uint32_t kOutputRate = 16'000;
inline constexpr size_t kLongestChunk = 960'000;
inline constexpr size_t kShortestPauseChunk = 320'000;
inline constexpr size_t kPauseWindow = 8'000;
inline constexpr uint64_t kPauseThreshold = 1'600'000;

// The text after the last dot of the file name is valid UTF-8 and equals an entry, ASCII case
// ignored. A name without a dot has no extension.
bool has_extension_in(const std::filesystem::path& path, std::span<const std::string_view> list);

// ceil(value), saturating at 0 (NaN included) and at the largest value.
uint64_t saturating_ceil(double value);

// How a decoded buffer holds its samples (interleaved, native byte order). kS24 holds each
// sample in the low 24 bits of an int32.
enum class SampleFormat { kU8, kS8, kU16, kS16, kS24, kS32, kS64, kF32, kF64 };

struct SourceBuffer {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::kS16;
  size_t frames = 0;
  std::vector<uint8_t> bytes;  // frames × channels samples
};

// The decoder's standard conversion to interleaved signed 16-bit samples.
std::vector<int16_t> convert_to_pcm16(const SourceBuffer& buffer);

// What the container and its decoder give for one read: the buffers decoded from a packet of
// the chosen track, a packet to drop (another track, or damaged), the container's end (with what
// the decoder still held), or a failure.
struct SourceStep {
  enum class Kind { kBuffers, kSkipped, kEnd, kFailed };
  Kind kind = Kind::kFailed;
  std::vector<SourceBuffer> buffers;
};

// The opened container and the decoder of its audio track; one reader at a time.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual SourceStep next() = 0;
};

// Owned by one import job; moved to the decoding worker and back.
struct ImportAudio {
  std::optional<uint64_t> declared_duration;
  std::vector<int16_t> pending;
  std::vector<int16_t> output;
  uint64_t handed_out = 0;
  std::unique_ptr<AudioSource> source;
  double earlier_seconds = 0;
  uint64_t frames = 0;
  uint32_t track_id = 0;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  bool ended = false;
};

struct DecodedChunk {
  std::vector<int16_t> samples;  // 16 kHz mono
  uint64_t start = 0;            // in 16 kHz samples from the recording's start
};

// Opens and probes the file; blocks. The error is one of the three user texts.
Result<ImportAudio> check_import_file(const std::filesystem::path& path);

// The next piece, none at the end (or once `cancel` is set), or a user text after which `audio`
// is not used again. Blocks: callers run it on the blocking pool.
Result<std::optional<DecodedChunk>> decode_to_mono16k(ImportAudio& audio,
                                                      const std::atomic<bool>& cancel);

// "audio.wav" of a meeting, 16 kHz mono 16-bit PCM, whose header declares the samples written
// so far after every `write`, so that a crash leaves a playable file.
class ImportWav {
 public:
  ImportWav(ImportWav&& other) noexcept;
  ImportWav& operator=(ImportWav&&) = delete;
  ImportWav(const ImportWav&) = delete;
  ~ImportWav();

  Result<void> write(std::span<const int16_t> samples);
  // Syncs and closes the file; a second call does nothing.
  Result<void> finish();

 private:
  friend Result<ImportWav> open_import_wav(const std::filesystem::path& meeting_folder);
  explicit ImportWav(int fd) : fd_(fd) {}
  Result<void> write_header();

  int fd_ = -1;
  uint64_t data_bytes_ = 0;
};

// Creates "audio.wav" in the folder, replacing an existing one; the error is the system's text.
Result<ImportWav> open_import_wav(const std::filesystem::path& meeting_folder);

}  // namespace sondrel::import
