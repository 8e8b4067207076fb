#include "audio_visualizer/visualizer_frame.hpp"

#include <kiss_fft.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>

namespace sondrel::audio_visualizer {
namespace {

constexpr size_t kHistoryLimit = 2048;
constexpr float kHighPassRc = 0.00144686305f;  // 1 / (2π · 110 Hz)
constexpr float kEnvelopeGate = 0.014f;
constexpr float kGainTarget = 0.022f;
constexpr int kTopBin = 511;

uint32_t effective_rate(uint32_t sample_rate) { return sample_rate <= 8000 ? 8000 : sample_rate; }

int round_bin(double value) {
  const double rounded = std::round(value);  // halves away from zero
  return rounded < 0 ? 0 : static_cast<int>(rounded);
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

struct AudioVisualizer::Fft {
  Fft() : config(kiss_fft_alloc(static_cast<int>(kFftSize), 0, nullptr, nullptr)) {}
  ~Fft() { kiss_fft_free(config); }
  kiss_fft_cfg config;
};

double shortest_decimal(float value) {
  if (!std::isfinite(value)) return value;
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof(text), value);
  if (error != std::errc()) return value;
  *end = '\0';
  return std::strtod(text, nullptr);
}

std::vector<double> shortest_decimals(std::span<const float> values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (float value : values) out.push_back(shortest_decimal(value));
  return out;
}

std::pair<int, int> band_bins(size_t band, uint32_t sample_rate) {
  const double rate = effective_rate(sample_rate);
  const double top = std::max(220.0, std::min(0.45 * rate, 9000.0));
  auto edge = [&](size_t i) {
    return std::exp(std::log(110.0) +
                    (static_cast<double>(i) / kBandCount) * (std::log(top) - std::log(110.0)));
  };
  int lo = round_bin(edge(band) / rate * kFftSize);
  lo = lo == 0 ? 1 : std::min(lo, kTopBin);
  int hi = std::min(round_bin(edge(band + 1) / rate * kFftSize), kTopBin);
  if (hi < lo + 1) hi = lo + 1;
  return {lo, hi};
}

struct AudioVisualizer::Spectrum {
  std::array<float, kBandCount> bands{};
  float centroid = 0;
};

AudioVisualizer::AudioVisualizer() : fft_(std::make_unique<Fft>()) { history_.reserve(4096); }
AudioVisualizer::~AudioVisualizer() = default;

void AudioVisualizer::reset() {
  std::lock_guard lock(mutex_);
  history_.clear();
  previous_x_ = 0;
  previous_y_ = 0;
  peak_ = 0.05f;
  smoothed_ = 0;
}

float AudioVisualizer::level_envelope() const {
  std::lock_guard lock(mutex_);
  return envelope_;
}

float AudioVisualizer::band_peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

float AudioVisualizer::filter_into_history(std::span<const float> samples, size_t channels,
                                           float rate) {
  const size_t frames = samples.size() / channels;
  const float alpha = kHighPassRc / (kHighPassRc + 1.0f / rate);
  float sum = 0;
  for (size_t f = 0; f < frames; ++f) {
    float x = 0;
    for (size_t c = 0; c < channels; ++c) {
      const float s = samples[f * channels + c];
      x += std::isfinite(s) ? s : 0.0f;
    }
    x /= static_cast<float>(channels);
    const float y = alpha * (previous_y_ + x - previous_x_);
    previous_x_ = x;
    previous_y_ = y;
    history_.push_back(y);
    sum += y * y;
  }
  if (history_.size() > kHistoryLimit) {
    history_.erase(history_.begin(), history_.end() - kHistoryLimit);
  }
  return std::sqrt(sum / static_cast<float>(frames));
}

float AudioVisualizer::follow_envelope(float rms, size_t frames, float rate) {
  if (rms > kEnvelopeGate) {
    const float tau = rms > envelope_ ? 0.4f : 4.0f;
    envelope_ += (1.0f - std::exp(-(static_cast<float>(frames) / rate) / tau)) * (rms - envelope_);
  }
  return std::min(1.0f, kGainTarget / std::max(envelope_, kGainTarget));
}

std::optional<AudioVisualizer::Spectrum> AudioVisualizer::spectrum(uint32_t sample_rate) const {
  if (history_.size() < kFftSize) return std::nullopt;
  std::array<float, kFftSize> window;
  std::copy(history_.end() - kFftSize, history_.end(), window.begin());

  float mean = 0;
  for (float s : window) mean += s;
  mean /= static_cast<float>(kFftSize);
  std::array<kiss_fft_cpx, kFftSize> in;
  std::array<kiss_fft_cpx, kFftSize> out;
  for (size_t j = 0; j < kFftSize; ++j) {
    const float hann = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> *
                                               static_cast<float>(j) / (kFftSize - 1)));
    in[j].r = (window[j] - mean) * hann;
    in[j].i = 0;
  }
  kiss_fft(fft_->config, in.data(), out.data());

  std::array<float, kTopBin + 1> magnitude{};
  float magnitude_sum = 0;
  float weighted_sum = 0;
  for (int k = 1; k <= kTopBin; ++k) {
    magnitude[k] = std::sqrt(out[k].r * out[k].r + out[k].i * out[k].i);
    magnitude_sum += magnitude[k];
    weighted_sum += static_cast<float>(k) * magnitude[k];
  }
  Spectrum result;
  result.centroid = magnitude_sum > 1e-10f ? clamp01(weighted_sum / magnitude_sum / 512.0f) : 0.0f;
  for (size_t b = 0; b < kBandCount; ++b) {
    auto [lo, hi] = band_bins(b, sample_rate);
    float total = 0;
    for (int k = lo; k < hi; ++k) total += magnitude[k];
    result.bands[b] = total / static_cast<float>(hi - lo);
  }
  return result;
}

float AudioVisualizer::follow_band_peak(const std::array<float, kBandCount>& bands) {
  float largest = 0;
  for (float band : bands) {
    if (!std::isnan(band)) largest = std::max(largest, band);
  }
  peak_ = std::max(peak_ * 0.94f, std::max(largest, 1e-8f));
  peak_ = std::max(peak_, 0.02f);
  return peak_;
}

std::optional<VisualizerFrame> AudioVisualizer::frame(std::span<const float> samples,
                                                      uint16_t channel_count, uint32_t sample_rate,
                                                      uint64_t session_id,
                                                      LastFrameTime& last_frame,
                                                      std::chrono::steady_clock::time_point now) {
  const size_t channels = channel_count == 0 ? 1 : channel_count;
  if (samples.size() < channels) return std::nullopt;
  const size_t frames = samples.size() / channels;
  const float rate = static_cast<float>(effective_rate(sample_rate));

  std::lock_guard lock(mutex_);
  const float rms = filter_into_history(samples, channels, rate);
  const float v = rms * follow_envelope(rms, frames, rate);
  const float level = clamp01((v - 0.0035f) / 0.0315f);
  const float voice = clamp01((v - 0.0035f) / 0.0105f);
  const float presence = voice * voice * (3 - 2 * voice);

  if (now - last_frame.at < kFrameSpacing) return std::nullopt;
  std::optional<Spectrum> heard = spectrum(sample_rate);
  if (!heard) return std::nullopt;
  const float peak = follow_band_peak(heard->bands);

  VisualizerFrame frame;
  frame.session_id = session_id;
  frame.level = level;
  frame.rms = v;
  frame.centroid = heard->centroid;
  const float gate = std::min(1.0f, (0.95f * std::sqrt(level) + 0.38f) * presence);
  for (size_t b = 0; b < kBandCount; ++b) {
    frame.bands[b] = std::min(1.0f, std::pow(heard->bands[b] / peak, 0.62f)) * gate;
  }

  const float previous = smoothed_;
  smoothed_ = 0.88f * previous + 0.12f * v;
  last_frame.at = now;
  frame.transient = presence * std::min(1.0f, std::max(0.0f, v - previous) * 42.0f);
  return frame;
}

}  // namespace sondrel::audio_visualizer
