#include "audio/pcm_resampler.hpp"

#include <algorithm>
#include <cmath>

namespace sondrel::audio {

std::vector<int16_t> downmix_to_mono(std::span<const int16_t> samples, uint16_t channels) {
  const size_t c = channels;
  std::vector<int16_t> mono;
  mono.reserve((samples.size() + c - 1) / c);
  for (size_t start = 0; start < samples.size(); start += c) {
    const size_t end = std::min(start + c, samples.size());
    // 65535 samples of magnitude 32768 stay below 2^31, so 32 bits never overflow.
    int32_t sum = 0;
    for (size_t i = start; i < end; ++i) sum += samples[i];
    mono.push_back(static_cast<int16_t>(sum / static_cast<int32_t>(end - start)));
  }
  return mono;
}

std::vector<int16_t> resample_pcm16(std::span<const int16_t> samples, uint32_t in_rate,
                                    uint16_t channels, uint32_t out_rate) {
  std::vector<int16_t> mono = channels >= 2 ? downmix_to_mono(samples, channels)
                                            : std::vector<int16_t>(samples.begin(), samples.end());
  if (in_rate == out_rate) return mono;
  if (out_rate == 0 || in_rate == 0 || mono.empty()) return {};
  if (mono.size() == 1) return mono;

  const size_t n = mono.size();
  const uint64_t count =
      std::max<uint64_t>(1, static_cast<uint64_t>(out_rate) * n / static_cast<uint64_t>(in_rate));
  const double ratio = static_cast<double>(in_rate) / static_cast<double>(out_rate);
  std::vector<int16_t> out(count);
  for (uint64_t i = 0; i < count; ++i) {
    const double p = static_cast<double>(i) * ratio;
    const size_t j = static_cast<size_t>(std::floor(p));
    const double a = mono[std::min(j, n - 1)];
    const double b = mono[std::min(j + 1, n - 1)];
    const double v = std::round(a + (b - a) * (p - static_cast<double>(j)));
    out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return out;
}

}  // namespace sondrel::audio
