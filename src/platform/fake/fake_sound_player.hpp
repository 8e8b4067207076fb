#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/sound_player.hpp"

namespace sondrel::platform::fake {

// Records what would have sounded. A played image "sounds" until the next stop or play.
class FakeSoundPlayer : public SoundPlayer {
 public:
  struct Call {
    bool stop = false;  // a stop, or else a play of `wav`
    std::vector<uint8_t> wav{};
  };

  void play_wav(std::vector<uint8_t> wav) override;
  void stop() override;

  std::vector<Call> calls() const;
  std::optional<std::vector<uint8_t>> sounding() const;

 private:
  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::optional<std::vector<uint8_t>> sounding_;
};

}  // namespace sondrel::platform::fake
