#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// Small audio files for the meeting tests: WAV made byte by byte, and what the ffmpeg command
// line makes and measures.
namespace sondrel::meetings::testing {

template <typename T>
void append_le(std::string& out, T value, int bytes = sizeof(T)) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(T));
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
}

// A RIFF WAVE file: `format_tag` 1 (integer PCM) or 3 (IEEE float), `data` already encoded.
inline std::string wav_bytes(uint32_t rate, uint16_t channels, uint16_t bits, std::string_view data,
                             uint16_t format_tag = 1) {
  std::string out = "RIFF";
  append_le<uint32_t>(out, static_cast<uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  append_le<uint32_t>(out, 16);
  append_le<uint16_t>(out, format_tag);
  append_le<uint16_t>(out, channels);
  append_le<uint32_t>(out, rate);
  append_le<uint32_t>(out, rate * channels * bits / 8);
  append_le<uint16_t>(out, static_cast<uint16_t>(channels * bits / 8));
  append_le<uint16_t>(out, bits);
  out += "data";
  append_le<uint32_t>(out, static_cast<uint32_t>(data.size()));
  out += data;
  return out;
}

inline std::string pcm16(const std::vector<int16_t>& samples) {
  std::string out;
  for (int16_t s : samples) append_le<int16_t>(out, s);
  return out;
}

// A square wave of `amplitude` (its RMS too), `count` samples.
inline std::vector<int16_t> square16(size_t count, int16_t amplitude) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = (i % 2 == 0) ? amplitude : int16_t(-amplitude);
  return samples;
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Runs a shell command line made of fixed text and test paths; its exit code.
inline int run_command(const std::string& line) { return std::system(line.c_str()); }

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace sondrel::meetings::testing
