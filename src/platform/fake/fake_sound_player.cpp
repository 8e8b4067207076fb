#include "platform/fake/fake_sound_player.hpp"

namespace sondrel::platform::fake {

void FakeSoundPlayer::play_wav(std::vector<uint8_t> wav) {
  std::lock_guard lock(mutex_);
  sounding_ = wav;
  calls_.push_back({false, std::move(wav)});
}

void FakeSoundPlayer::stop() {
  std::lock_guard lock(mutex_);
  sounding_.reset();
  calls_.push_back({true, {}});
}

std::vector<FakeSoundPlayer::Call> FakeSoundPlayer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<std::vector<uint8_t>> FakeSoundPlayer::sounding() const {
  std::lock_guard lock(mutex_);
  return sounding_;
}

}  // namespace sondrel::platform::fake
