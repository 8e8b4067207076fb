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

#include "base/json_writer.hpp"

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
// Keys sessionId, level, rms, bands, centroid, transient; each number as the shortest decimal
// that reads back to the same 32-bit float.
void write_json(JsonWriter& writer, const VisualizerFrame& frame);

// The FFT bins [lo, hi) that band `band` averages at `sample_rate` (taken as 8000 at or below it).
std::pair<int, int> band_bins(size_t band, uint32_t sample_rate);

// When a capture stream last produced a frame; shared by the stream's callbacks. A capture
// creates it with the time it builds the stream, so no frame comes in its first 34 ms.
struct LastFrameTime {
  std::mutex mutex;
  std::chrono::steady_clock::time_point at;  // guarded by mutex
};

// The overlay analysis, one per process. The sample history, high-pass state, band peak and
// smoothed level belong to the current dictation (see reset); the level envelope lives as long
// as the object, so the gain a loud dictation reached carries into the next one.
//
// Threads: `frame` runs on the audio callback thread of the running capture; `reset` on the
// press and capture-start threads. Locks: history with high-pass, then the envelope, then the
// last-frame time, inside which the history, the peak and the smoothed level are taken one at a
// time. No lock is held while the caller emits.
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

  mutable std::mutex history_mutex_;
  std::vector<float> history_;  // guarded by history_mutex_; newest last, at most 2048
  std::mutex high_pass_mutex_;
  float previous_x_ = 0;  // guarded by high_pass_mutex_
  float previous_y_ = 0;  // guarded by high_pass_mutex_
  mutable std::mutex envelope_mutex_;
  float envelope_ = 0;  // guarded by envelope_mutex_; never reset
  mutable std::mutex peak_mutex_;
  float peak_ = 0.05f;  // guarded by peak_mutex_
  std::mutex smoothed_mutex_;
  float smoothed_ = 0;  // guarded by smoothed_mutex_

  std::unique_ptr<Fft> fft_;  // made once; read-only afterwards, so calls may share it
};

}  // namespace sondrel::audio_visualizer
