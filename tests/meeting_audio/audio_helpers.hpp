#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "meeting_audio/sample_source.hpp"
#include "meetings/audio_fixtures.hpp"

// What the meeting audio tests share: a private folder, tones, and sources of given samples.
namespace sondrel::meeting_audio::testing {

namespace fs = std::filesystem;
using meetings::testing::pcm16;
using meetings::testing::wav_bytes;
using meetings::testing::write_bytes;

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "sondrel-audio-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// A sine of `frequency` Hz at `amplitude` (fraction of full scale).
inline std::vector<int16_t> tone(size_t count, double rate, double frequency, double amplitude) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(std::lround(
        amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate)));
  }
  return samples;
}

inline std::string mono16_wav(const std::vector<int16_t>& samples, uint32_t rate = 16000) {
  return wav_bytes(rate, 1, 16, pcm16(samples));
}

// Gives its samples, then the end; counts the pulls after the end.
class VectorSource final : public SampleSource {
 public:
  explicit VectorSource(std::vector<int16_t> samples) : samples_(std::move(samples)) {}
  std::optional<int16_t> next() override {
    if (at_ < samples_.size()) return samples_[at_++];
    ++end_pulls;
    return std::nullopt;
  }
  size_t end_pulls = 0;

 private:
  std::vector<int16_t> samples_;
  size_t at_ = 0;
};

// Speech as 0.9 s of a 440 Hz tone whose RMS is `amplitude`, then 0.1 s of faint noise, `seconds`
// long, at 16 kHz.
inline std::vector<int16_t> speech(size_t seconds, int16_t amplitude) {
  std::vector<int16_t> out;
  for (size_t s = 0; s < seconds; ++s) {
    std::vector<int16_t> voice = tone(14400, 16000, 440, std::sqrt(2.0) * amplitude / 32767.0);
    std::vector<int16_t> pause = meetings::testing::square16(1600, 16);
    out.insert(out.end(), voice.begin(), voice.end());
    out.insert(out.end(), pause.begin(), pause.end());
  }
  return out;
}

inline double rms(const std::vector<int16_t>& samples, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(to - from)) / 32768.0;
}

}  // namespace sondrel::meeting_audio::testing

namespace sondrel::meeting_audio::testing {

// Standard output of a shell command line made of fixed text and test paths.
inline std::string command_output(const std::string& line) {
  std::string out;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// "key=value" lines of ffprobe about the file's first audio stream and its container.
inline std::string ffprobe(const fs::path& path) {
  return command_output(
      "ffprobe -v error -select_streams a:0 -show_entries "
      "stream=codec_name,sample_rate,channels,duration:format=format_name:format_tags=major_brand "
      "-of default=nw=1 " +
      meetings::testing::quoted(path));
}

inline std::string probe_value(const std::string& probe, const std::string& key) {
  const size_t at = probe.find(key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 1;
  return probe.substr(from, probe.find('\n', from) - from);
}

inline double probe_seconds(const fs::path& path) {
  const std::string value = probe_value(ffprobe(path), "duration");
  return value.empty() || value == "N/A" ? -1.0 : std::stod(value);
}

// The file decoded by the ffmpeg command line to mono 16-bit samples at `rate`.
inline std::vector<int16_t> decode(const fs::path& path, int rate = 48000) {
  const std::string raw = command_output("ffmpeg -v error -i " + meetings::testing::quoted(path) +
                                         " -f s16le -ac 1 -ar " + std::to_string(rate) + " -");
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

// The power of `frequency` in samples[from, to) (Goertzel), as a share of a full-scale sine's.
inline double power_at(const std::vector<int16_t>& samples, size_t from, size_t to, double rate,
                       double frequency) {
  const double c = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < to; ++i) {
    const double s = samples[i] / 32768.0 + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double n = double(to - from);
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n / 4.0);
}

}  // namespace sondrel::meeting_audio::testing
