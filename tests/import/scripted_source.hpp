#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "import/import_audio.hpp"

// Decoded buffers as a container would give them, for decoding without FFmpeg.
namespace sondrel::import {

template <typename T>
SourceBuffer buffer_of(SampleFormat format, uint32_t rate, uint16_t channels,
                       const std::vector<T>& samples) {
  SourceBuffer b;
  b.sample_rate = rate;
  b.channels = channels;
  b.format = format;
  b.frames = channels == 0 ? 0 : samples.size() / channels;
  b.bytes.resize(samples.size() * sizeof(T));
  if (!samples.empty()) std::memcpy(b.bytes.data(), samples.data(), b.bytes.size());
  return b;
}

inline SourceBuffer s16(uint32_t rate, uint16_t channels, size_t frames, int16_t value) {
  return buffer_of(SampleFormat::kS16, rate, channels,
                   std::vector<int16_t>(frames * channels, value));
}

inline SourceStep buffers(std::vector<SourceBuffer> list) {
  return {.kind = SourceStep::Kind::kBuffers, .buffers = std::move(list)};
}
inline SourceStep of_kind(SourceStep::Kind kind) { return {.kind = kind, .buffers = {}}; }

// Plays a scripted list of reads, then the end for ever; counts its reads.
class ScriptedSource final : public AudioSource {
 public:
  explicit ScriptedSource(std::deque<SourceStep> steps, size_t* reads = nullptr)
      : steps_(std::move(steps)), reads_(reads) {}
  SourceStep next() override {
    if (reads_ != nullptr) ++*reads_;
    if (steps_.empty()) return of_kind(SourceStep::Kind::kEnd);
    SourceStep step = std::move(steps_.front());
    steps_.pop_front();
    return step;
  }

 private:
  std::deque<SourceStep> steps_;
  size_t* reads_;
};

inline ImportAudio audio_of(std::deque<SourceStep> steps, size_t* reads = nullptr) {
  ImportAudio audio;
  audio.source = std::make_unique<ScriptedSource>(std::move(steps), reads);
  return audio;
}

}  // namespace sondrel::import
