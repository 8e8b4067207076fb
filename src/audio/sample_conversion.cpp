#include "audio/sample_conversion.hpp"

#include <algorithm>
#include <cmath>

namespace sondrel::audio {

float sample_to_float(float sample) { return std::isfinite(sample) ? sample : 0.0f; }

float sample_to_float(int16_t sample) { return static_cast<float>(sample) / 32767.0f; }

float sample_to_float(uint16_t sample) {
  return (static_cast<float>(sample) - 32767.5f) / 32767.5f;
}

int16_t float_to_pcm16(float sample) {
  return static_cast<int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

}  // namespace sondrel::audio
