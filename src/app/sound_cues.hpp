#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sondrel::app {

struct CueTone {
  float frequency_hz;
  uint32_t duration_ms;
};

// The tones of a cue by its exact name ("start", "stop", "success"); empty for any other name.
std::span<const CueTone> cue_tones(std::string_view name);

// A 16 kHz mono 16-bit PCM WAV image of the tones, each a sine with a linear fade to silence.
std::vector<uint8_t> build_cue_wav(std::span<const CueTone> tones);

// Whether cues play. Starts on; setup and the settings handler set it from "soundEffects".
class SoundEffectsFlag {
 public:
  bool enabled() const;
  void set(bool on);

 private:
  mutable std::mutex mutex_;
  bool enabled_ = true;
};

}  // namespace sondrel::app
