#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/json_fields.hpp"

// The recording overlay's live frames: a level, a loudness value, 16 log-spaced spectrum bands,
// the spectral centroid and a transient value, made from the captured microphone blocks.
namespace sondrel::audio_visualizer {

inline constexpr size_t kBandCount = 16;
inline constexpr size_t kFftSize = 1024;
inline constexpr std::chrono::milliseconds kFrameSpacing{34};

// The payload of "audio-visualizer-frame".
struct VisualizerFrame {
  uint64_t session_id = 0;
  float level = 0;
  float rms = 0;
  std::array<float, kBandCount> bands{};
  float centroid = 0;
  float transient = 0;
};
// The value a float is written as: the shortest decimal that reads back to the same 32-bit float
// (0.1f is written "0.1", not as its double).
double shortest_decimal(float value);
std::vector<double> shortest_decimals(std::span<const float> values);

// Writer only: each number as its shortest decimal.
template <typename V>
void visit_fields(V& v, VisualizerFrame& frame) {
  v("sessionId", frame.session_id);
  v("level", shortest_decimal(frame.level));
  v("rms", shortest_decimal(frame.rms));
  v("bands", shortest_decimals(frame.bands));
  v("centroid", shortest_decimal(frame.centroid));
  v("transient", shortest_decimal(frame.transient));
}

// The FFT bins [lo, hi) that band `band` averages at `sample_rate` (taken as 8000 at or below it).
std::pair<int, int> band_bins(size_t band, uint32_t sample_rate);

// When a capture stream last produced a frame. A capture sets it to the time it builds the
// stream, before the stream runs, so no frame comes in its first 34 ms; from then on only
// AudioVisualizer::frame reads and writes it, under the visualizer's lock.
struct LastFrameTime {
  std::chrono::steady_clock::time_point at;
};

// The overlay analysis, one per process. The sample history, high-pass state, band peak and
// smoothed level belong to the current dictation (see reset); the level envelope lives as long
// as the object, so the gain a loud dictation reached carries into the next one.
//
// Threads: `frame` runs on the audio callback thread of the running capture; `reset` on the
// press and capture-start threads. One lock guards all of the analysis and the last-frame times
// it is given, so an audio block takes it once. No lock is held while the caller emits.
class AudioVisualizer {
 public:
  AudioVisualizer();
  ~AudioVisualizer();
  AudioVisualizer(const AudioVisualizer&) = delete;
  AudioVisualizer& operator=(const AudioVisualizer&) = delete;

  // Feeds one block of interleaved float samples. Returns the frame to emit when one is due:
  // at least 34 whole ms after `last_frame` (then set to `now`) and 1024 samples of history.
  // Non-finite samples count as silence.
  std::optional<VisualizerFrame> frame(std::span<const float> samples, uint16_t channels,
                                       uint32_t sample_rate, uint64_t session_id,
                                       LastFrameTime& last_frame,
                                       std::chrono::steady_clock::time_point now);

  void reset();

  float level_envelope() const;
  float band_peak() const;

 private:
  struct Fft;
  struct Spectrum;

  // The pieces of `frame`, each with mutex_ held.
  // High-passes the block's channel mean into the history; the block's RMS.
  float filter_into_history(std::span<const float> samples, size_t channels, float rate);
  // Follows the level envelope with `rms`; the gain that brings the envelope to its target.
  float follow_envelope(float rms, size_t frames, float rate);
  // The spectrum of the newest 1024 history samples; none while the history is shorter.
  std::optional<Spectrum> spectrum(uint32_t sample_rate) const;
  // Lets the band peak decay towards the largest of `bands`; the new peak.
  float follow_band_peak(const std::array<float, kBandCount>& bands);

  mutable std::mutex mutex_;
  std::vector<float> history_;  // guarded by mutex_; newest last, at most 2048
  float previous_x_ = 0;        // guarded by mutex_
  float previous_y_ = 0;        // guarded by mutex_
  float envelope_ = 0;          // guarded by mutex_; never reset
  float peak_ = 0.05f;          // guarded by mutex_
  float smoothed_ = 0;          // guarded by mutex_

  std::unique_ptr<Fft> fft_;  // made once; read-only afterwards, so calls may share it
};

}  // namespace sondrel::audio_visualizer
