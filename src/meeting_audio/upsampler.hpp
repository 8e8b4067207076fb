#pragma once

#include <array>
#include <cstdint>

#include "meeting_audio/sample_source.hpp"
#include "meeting_audio/wav_file.hpp"

// Three times upsampling of the 16 kHz meeting audio to the 48 kHz of the M4A: zeros stuffed
// between the samples, then a 48-tap Blackman-windowed low-pass at 0.95 of the input's Nyquist
// frequency with the interpolation gain of 3, run as 3 phases of 16 taps.
namespace sondrel::meeting_audio {

inline constexpr int kUpsampleFactor = 3;
inline constexpr int kUpsampleTaps = 16;  // per phase
inline constexpr int kUpsampleFlushZeros = 8;

struct UpsampleFilter {
  std::array<float, kUpsampleFactor * kUpsampleTaps> coefficients;  // c[0..47]
  // phases[p][k] = c[3k + p]
  std::array<std::array<float, kUpsampleTaps>, kUpsampleFactor> phases;
};

// Built once, on first use (safe when threads race to it); read-only afterwards.
const UpsampleFilter& build_upsample_filter();

// The 48 kHz samples of a 16 kHz mono 16-bit WAV: N inputs give 3 × (N + 8) outputs, delayed by
// 23.5 output samples. A read error ends the input as its end does.
class UpsampledWavSource final : public SampleSource {
 public:
  explicit UpsampledWavSource(WavReader& reader);
  std::optional<int16_t> next() override;
  SizeHint size_hint() const override { return {}; }

 private:
  WavReader& reader_;
  const UpsampleFilter& filter_;
  // The last 16 inputs, newest first from `head_`, stored twice so the window is contiguous.
  std::array<float, 2 * kUpsampleTaps> history_{};
  int head_ = 0;
  int phase_ = 0;
  int zeros_fed_ = 0;
  bool ended_ = false;
};

}  // namespace sondrel::meeting_audio
