#pragma once

#include <cstdint>
#include <vector>

namespace sondrel::platform {

// Short sounds played from memory, for the dictation cues. Non-blocking, callable from any
// thread; the caller serialises stop-then-play when it needs that order. Failures are silent: a
// cue that cannot sound is no error.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;

  // Starts playing a complete WAV image (RIFF, PCM) and returns at once; the player keeps the bytes
  // while it plays them. A sound of this process still playing is cut off.
  virtual void play_wav(std::vector<uint8_t> wav) = 0;

  // Silences whatever this process plays; does nothing when nothing plays.
  virtual void stop() = 0;
};

}  // namespace sondrel::platform
