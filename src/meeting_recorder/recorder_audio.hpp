#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/audio_devices.hpp"
#include "platform/file_system.hpp"

// The recorder's audio arithmetic: the callbacks' conversion to 16-bit samples and 16 kHz, the
// per-source queues a tick takes its frames from, the microphone's slow gain, the mix, and the
// "audio.wav" the mixed frames go into.
namespace sondrel::meeting_recorder {

inline constexpr uint32_t kRecorderRate = 16000;
inline constexpr size_t kFrameSamples = 1600;  // one 100 ms tick
using Frame = std::array<int16_t, kFrameSamples>;

// One device sample as a 16-bit sample. The float row clamps to [-1, 1], scales by 32767 and
// truncates toward zero in 32-bit floats; a non-finite sample is 0 (converting it is undefined).
int16_t convert_float_sample(float x);
int16_t convert_microphone_sample(int16_t x);   // unchanged
int16_t convert_microphone_sample(uint16_t x);  // x - 32768
// The computer's sound as 16-bit signed: x / 32768 through the float row (32767 becomes 32766,
// -32768 becomes -32767).
int16_t convert_system_sample(int16_t x);

enum class CaptureSource { microphone, system };
// A block of interleaved samples as 16-bit samples by the source's conversion table. Formats the
// source does not take (U16 from the computer's sound) give nothing.
std::vector<int16_t> convert_block(CaptureSource source, const platform::SampleBlock& block);

// A source's 16 kHz mono samples waiting for the next tick. The callback appends without bound;
// take_capture_frame bounds it.
class CaptureQueue {
 public:
  void append(std::span<const int16_t> samples);
  size_t waiting() const;
  // Blocks on `clock` until at least `count` samples wait or `deadline` passes; true when they
  // wait. One waiter at a time (the recorder thread).
  bool wait_for(Clock& clock, size_t count, Clock::SteadyTime deadline);

 private:
  friend Frame take_capture_frame(CaptureQueue& queue);
  mutable std::mutex mutex_;
  std::deque<int16_t> samples_;
  size_t wanted_ = 0;                 // the waiter's count; 0 when nobody waits
  std::stop_source* wake_ = nullptr;  // stops the waiter's sleep once `wanted_` wait
};

// One tick's frame: a backlog of more than 9600 samples is first cut to the newest 3200; then up
// to 1600 from the front, the rest of the frame zeros.
Frame take_capture_frame(CaptureQueue& queue);

// What a stream's data callback does with its blocks: converts, and hands `resample_pcm16` only
// whole multiples of rate / gcd(rate, 16000) frames, keeping the rest for the next block, so
// that every input frame ends up in the output and a second of input gives exactly 16,000
// samples. One per stream; called on the stream's callback thread only.
class BlockResampler {
 public:
  BlockResampler(CaptureSource source, const platform::StreamConfig& config);
  // The 16 kHz mono samples this block completes.
  std::vector<int16_t> push(const platform::SampleBlock& block);

 private:
  CaptureSource source_;
  uint32_t rate_;
  uint16_t channels_;
  size_t step_frames_;          // the smallest whole number of frames that resamples exactly
  std::vector<int16_t> carry_;  // interleaved samples of frames not yet resampled
};

// Root mean square of the samples (in double precision) / 32768; 0 for an empty frame.
float frame_level(std::span<const int16_t> samples);

// The microphone's slow automatic gain: aims the loudest of the last 100 tick levels at 0.05 and
// the tenth-percentile one at 0.002, between 1 and 100; falls at once, rises at most 5 % a tick.
class MicrophoneGain {
 public:
  // Takes this tick's raw level and gives the gain for this tick.
  float update(float raw_level);
  float gain() const { return gain_; }

 private:
  std::deque<float> history_;
  float gain_ = 1.0f;
};

// Scales in 32-bit floats, clamped and truncated toward zero; a gain of 1 or less changes nothing.
void apply_gain(Frame& frame, float gain);
// Sample by sample with 16-bit saturation.
Frame mix_frames(const Frame& mic, const Frame& system);

// "audio.wav": a 44-byte header for 16 kHz mono 16-bit PCM, then the samples, written through an
// 8192-byte buffer. Samples go to their place by offset, so a retried write never shifts them, and
// every header counts only bytes that reached the file. Used by one thread.
class RecordingWav {
 public:
  static constexpr size_t kBufferBytes = 8192;
  static constexpr size_t kHeaderBytes = 44;

  // Creates the file (an existing one is emptied) with both length fields 0.
  static Result<RecordingWav> create(platform::FileSystem& files, std::filesystem::path path);
  RecordingWav(RecordingWav&& other) noexcept;
  RecordingWav& operator=(RecordingWav&&) = delete;
  ~RecordingWav();  // closes without a final header; finish() first

  // Buffers the samples; a failure to write a full buffer out is the error.
  Result<void> append(std::span<const int16_t> samples);
  // Writes the buffer out, then the header over what reached the file.
  Result<void> checkpoint();
  // checkpoint() and close; failures ignored.
  void finish();

  uint64_t bytes_on_disk() const { return reached_; }

 private:
  RecordingWav(platform::FileSystem& files, platform::FileHandle file);
  Result<void> write_buffer();

  platform::FileSystem* files_;
  platform::FileHandle file_;
  bool open_ = false;
  std::string buffer_;
  uint64_t reached_ = 0;  // data bytes written to the file
};

// The 44 header bytes for `data_bytes` of samples.
std::string wav_header(uint32_t data_bytes);

}  // namespace sondrel::meeting_recorder
