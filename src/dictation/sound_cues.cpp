#include "dictation/sound_cues.hpp"

#include <algorithm>
#include <cmath>

namespace sondrel::dictation {
namespace {

constexpr uint32_t kSampleRate = 16000;
constexpr CueTone kStart[] = {{660.0f, 75}};
constexpr CueTone kStop[] = {{440.0f, 90}};
constexpr CueTone kSuccess[] = {{660.0f, 55}, {880.0f, 95}};

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_tag(std::vector<uint8_t>& out, const char (&tag)[5]) {
  out.insert(out.end(), tag, tag + 4);
}

}  // namespace

std::span<const CueTone> cue_tones(std::string_view name) {
  if (name == "start") return kStart;
  if (name == "stop") return kStop;
  if (name == "success") return kSuccess;
  return {};
}

std::vector<uint8_t> build_cue_wav(std::span<const CueTone> tones) {
  uint32_t total = 0;
  for (const CueTone& t : tones) total += t.duration_ms * kSampleRate / 1000;
  uint32_t data_size = 2 * total;

  std::vector<uint8_t> out;
  out.reserve(44 + data_size);
  put_tag(out, "RIFF");
  put_u32(out, 36 + data_size);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, kSampleRate);
  put_u32(out, kSampleRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, data_size);

  // Every step in 32-bit float, in this order, so the samples come out bit for bit the same.
  for (const CueTone& t : tones) {
    uint32_t n = t.duration_ms * kSampleRate / 1000;
    for (uint32_t i = 0; i < n; ++i) {
      float phase =
          t.frequency_hz * 6.2831855f * static_cast<float>(i) / static_cast<float>(kSampleRate);
      float envelope = 1.0f - static_cast<float>(i) / static_cast<float>(n);
      float value = envelope * std::sin(phase) * 7500.0f;
      value = std::clamp(value, -32768.0f, 32767.0f);
      put_u16(out, static_cast<uint16_t>(static_cast<int16_t>(value)));
    }
  }
  return out;
}

bool SoundEffectsFlag::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void SoundEffectsFlag::set(bool on) {
  std::lock_guard lock(mutex_);
  enabled_ = on;
}

void CuePlayer::play_sound_cue(std::string_view name) {
  if (!enabled_.enabled()) return;
  std::span<const CueTone> tones = cue_tones(name);
  if (tones.empty()) return;
  std::vector<uint8_t> wav = build_cue_wav(tones);  // synthesised outside the lock
  std::lock_guard lock(playback_mutex_);
  player_.stop();
  player_.play_wav(std::move(wav));
}

}  // namespace sondrel::dictation
