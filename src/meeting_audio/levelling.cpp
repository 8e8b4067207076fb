#include "meeting_audio/levelling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "meeting_audio/wav_file.hpp"

namespace sondrel::meeting_audio {

namespace fs = std::filesystem;

namespace {

float target_gain(float level) { return std::clamp(kTargetLevel / level, kMinGain, kMaxGain); }

std::vector<float> noise_floors(std::span<const float> levels) {
  const size_t n = levels.size();
  std::vector<float> floors(n, std::numeric_limits<float>::infinity());
  for (size_t i = 0; i < n; ++i) {
    const size_t from = i > kNoiseFloorRadius ? i - kNoiseFloorRadius : 0;
    const size_t to = std::min(n - 1, i + kNoiseFloorRadius);
    float smallest = std::numeric_limits<float>::infinity();
    for (size_t j = from; j <= to; ++j) {
      if (levels[j] > kSilentLevel) smallest = std::min(smallest, levels[j]);
    }
    floors[i] = kNoiseFloorFactor * smallest;
  }
  return floors;
}

// Reads the WAV again, checking that it is mono 16-bit.
Result<WavReader> open_mono16(platform::FileSystem& files, const fs::path& path) {
  WavReader reader = SONDREL_TRY(WavReader::open(files, path));
  if (reader.format().channels != 1 || reader.format().bits_per_sample != 16) {
    return make_error(std::string(kUnexpectedWavFormat), ErrorCode::invalid_input);
  }
  return reader;
}

}  // namespace

std::vector<float> sliding_max_envelope(std::span<const float> levels, size_t radius) {
  const size_t n = levels.size();
  std::vector<float> envelope(n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    const size_t from = i > radius ? i - radius : 0;
    const size_t to = std::min(n - 1, i + radius);
    float largest = 0.0f;
    for (size_t j = from; j <= to; ++j) largest = std::max(largest, levels[j]);
    envelope[i] = largest;
  }
  return envelope;
}

LevelGains level_gains(std::span<const float> levels) {
  LevelGains out;
  out.envelope = sliding_max_envelope(levels);
  const std::vector<float> floors = noise_floors(levels);
  const size_t n = levels.size();
  auto speech = [&](size_t i) {
    return out.envelope[i] >= kSpeechLevel && out.envelope[i] > floors[i];
  };
  float gain = 1.0f;
  for (size_t i = 0; i < n; ++i) {
    if (speech(i)) {
      gain = target_gain(out.envelope[i]);
      break;
    }
  }
  out.gains.resize(n);
  for (size_t i = 0; i < n; ++i) {
    float wanted = gain;
    if (speech(i)) {
      wanted = target_gain(out.envelope[i]);
    } else if (out.envelope[i] >= kSpeechLevel) {
      wanted = std::min(gain, target_gain(out.envelope[i]));
    }
    gain = wanted < gain ? wanted : gain + kRiseShare * (wanted - gain);
    out.gains[i] = gain;
  }
  return out;
}

float gain_at_sample(std::span<const float> gains, uint64_t index) {
  const auto last = static_cast<int64_t>(gains.size()) - 1;
  const float pos = (static_cast<float>(index) - 800.0f) / static_cast<float>(kLevelBlock);
  const int64_t a = std::min(std::max(static_cast<int64_t>(std::floor(pos)), int64_t{0}), last);
  const int64_t b = std::min(a + 1, last);
  const float frac = std::clamp(pos - static_cast<float>(a), 0.0f, 1.0f);
  const float ga = gains[static_cast<size_t>(a)];
  const float gb = gains[static_cast<size_t>(b)];
  return ga + frac * (gb - ga);
}

float soft_clip(float x) {
  const float magnitude = std::fabs(x);
  if (magnitude <= kSoftClipStart) return x;
  const float k = 1.0f - kSoftClipStart;
  const float bent = kSoftClipStart + k * std::tanh((magnitude - kSoftClipStart) / k);
  return x < 0.0f ? -bent : bent;
}

Result<void> level_meeting_wav(platform::FileSystem& files, const fs::path& input,
                               const fs::path& output) {
  std::vector<float> levels;
  {
    WavReader reader = SONDREL_TRY(open_mono16(files, input));
    levels.reserve(static_cast<size_t>(reader.sample_count() / kLevelBlock + 1));
    std::vector<int16_t> block(kLevelBlock);
    while (true) {
      Result<size_t> got = reader.read(block);
      if (!got || *got == 0) break;  // a read error ends the data as its end does
      double sum = 0.0;
      for (size_t i = 0; i < *got; ++i) {
        const double x = block[i] / 32768.0;
        sum += x * x;
      }
      levels.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(*got))));
      if (*got < kLevelBlock) break;
    }
  }
  const LevelGains plan = level_gains(levels);

  WavReader reader = SONDREL_TRY(open_mono16(files, input));
  WavWriter writer = SONDREL_TRY(WavWriter::create(files, output, reader.format()));
  std::vector<int16_t> block(kLevelBlock);
  uint64_t index = 0;
  while (!plan.gains.empty()) {
    Result<size_t> got = reader.read(block);
    if (!got || *got == 0) break;
    for (size_t i = 0; i < *got; ++i, ++index) {
      const float gain = gain_at_sample(plan.gains, index);
      const float x = soft_clip(static_cast<float>(block[i]) / 32768.0f * gain);
      block[i] = static_cast<int16_t>(std::clamp(x * 32767.0f, -32768.0f, 32767.0f));
    }
    SONDREL_TRY(writer.write(std::span<const int16_t>(block.data(), *got)));
  }
  return writer.finish();
}

}  // namespace sondrel::meeting_audio
