#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"

// The WAV reader of the in-process recognizer. It depends on nothing but the result type, so
// that its fuzz target builds on its own.
namespace sondrel::offline {

inline constexpr std::string_view kWhisperNeeds16BitPcm = "Whisper requires 16-bit PCM audio.";
inline constexpr std::string_view kWavNotRiff = "The audio is not a RIFF/WAVE file.";
inline constexpr std::string_view kWavChunkPastEnd = "A chunk of the WAV file runs past its end.";
inline constexpr std::string_view kWavBadFormatChunk = "The WAV file's format chunk is malformed.";
inline constexpr std::string_view kWavNoFormatChunk =
    "The WAV file has no format chunk before its data.";
inline constexpr std::string_view kWavNoDataChunk = "The WAV file has no data chunk.";
inline constexpr std::string_view kWavPartialFrame =
    "The WAV file's data ends inside a sample frame.";

// The layout of a RIFF/WAVE image: its format (the sub-format's tag for the extensible form) and
// where its sample data lies.
struct WavLayout {
  uint16_t format_tag = 0;  // 1 integer PCM, 3 float
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  size_t data_offset = 0;
  size_t data_size = 0;
};

// Reads the chunks of a WAV image. Every chunk's size is checked against the image, and nothing
// past its end is read; a malformed image is an error with the reader's text.
Result<WavLayout> read_wav_layout(std::string_view image);

// The interleaved samples of a 16-bit integer image: kWhisperNeeds16BitPcm for any other format
// or a zero rate or channel count, the reader's text for a malformed image or data that stops
// inside a frame.
struct WavPcm16 {
  std::vector<int16_t> samples;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};
Result<WavPcm16> read_wav_pcm16(std::string_view image);

}  // namespace sondrel::offline
