#include "meeting_audio/upsampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sondrel::meeting_audio {

namespace {

UpsampleFilter make_filter() {
  UpsampleFilter filter{};
  constexpr float pi = std::numbers::pi_v<float>;
  constexpr int n_taps = kUpsampleFactor * kUpsampleTaps;
  for (int n = 0; n < n_taps; ++n) {
    const float t = static_cast<float>(n) - 23.5f;
    const auto nf = static_cast<float>(n);
    const float window =
        0.42f - 0.5f * std::cos(2.0f * pi * nf / 47.0f) + 0.08f * std::cos(4.0f * pi * nf / 47.0f);
    filter.coefficients[static_cast<size_t>(n)] =
        window * 3.0f * std::sin(0.95f * pi * t / 3.0f) / (pi * t);
  }
  for (int p = 0; p < kUpsampleFactor; ++p) {
    for (int k = 0; k < kUpsampleTaps; ++k) {
      filter.phases[static_cast<size_t>(p)][static_cast<size_t>(k)] =
          filter.coefficients[static_cast<size_t>(kUpsampleFactor * k + p)];
    }
  }
  return filter;
}

}  // namespace

const UpsampleFilter& build_upsample_filter() {
  static const UpsampleFilter filter = make_filter();
  return filter;
}

UpsampledWavSource::UpsampledWavSource(WavReader& reader)
    : reader_(reader), filter_(build_upsample_filter()) {}

std::optional<int16_t> UpsampledWavSource::next() {
  if (ended_) return std::nullopt;
  if (phase_ == 0) {
    float value = 0.0f;
    if (std::optional<int16_t> sample = reader_.next(); sample && zeros_fed_ == 0) {
      value = static_cast<float>(*sample);
    } else if (zeros_fed_ < kUpsampleFlushZeros) {
      ++zeros_fed_;
    } else {
      ended_ = true;
      return std::nullopt;
    }
    head_ = (head_ + kUpsampleTaps - 1) % kUpsampleTaps;
    history_[static_cast<size_t>(head_)] = value;
    history_[static_cast<size_t>(head_ + kUpsampleTaps)] = value;
  }
  const std::array<float, kUpsampleTaps>& taps = filter_.phases[static_cast<size_t>(phase_)];
  const float* window = history_.data() + head_;
  float sum = 0.0f;
  for (int k = 0; k < kUpsampleTaps; ++k) sum += taps[static_cast<size_t>(k)] * window[k];
  phase_ = (phase_ + 1) % kUpsampleFactor;
  return static_cast<int16_t>(std::clamp(sum, -32768.0f, 32767.0f));
}

}  // namespace sondrel::meeting_audio
