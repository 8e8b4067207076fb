#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sound_player.hpp"

namespace sondrel::dictation {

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

// Plays a cue by its exact name when cues are on: the sound this process plays is stopped, then
// the new image starts, both under one lock so that two cues at once never interleave. An
// unknown name, or cues turned off, leaves whatever sounds alone. Never fails.
class CuePlayer {
 public:
  CuePlayer(SoundEffectsFlag& enabled, platform::SoundPlayer& player)
      : enabled_(enabled), player_(player) {}
  void play_sound_cue(std::string_view name);

 private:
  SoundEffectsFlag& enabled_;
  platform::SoundPlayer& player_;
  std::mutex playback_mutex_;
};

}  // namespace sondrel::dictation
