#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/file_system.hpp"

// Levelling of a recorded meeting before it is encoded: quiet speakers raised, loud passages
// lowered and peaks softened. Levels are fractions of full scale (sample ÷ 32768), one per block
// of 1600 samples (100 ms at 16 kHz).
namespace sondrel::meeting_audio {

inline constexpr size_t kLevelBlock = 1600;
inline constexpr size_t kEnvelopeRadius = 5;     // blocks either side
inline constexpr size_t kNoiseFloorRadius = 30;  // blocks either side
inline constexpr float kSpeechLevel = 0.004f;
inline constexpr float kNoiseFloorFactor = 2.5f;
inline constexpr float kSilentLevel = 0.00001f;
inline constexpr float kTargetLevel = 0.1f;
inline constexpr float kMinGain = 0.3f;
inline constexpr float kMaxGain = 12.0f;
inline constexpr float kRiseShare = 0.2f;  // of the way to the wanted gain, per block
inline constexpr float kSoftClipStart = 0.9f;

inline constexpr std::string_view kUnexpectedWavFormat = "unexpected WAV format";

// envelope[i] = the largest level among blocks i − radius to i + radius (within the array), and
// at least 0.
std::vector<float> sliding_max_envelope(std::span<const float> levels,
                                        size_t radius = kEnvelopeRadius);

struct LevelGains {
  std::vector<float> envelope;
  std::vector<float> gains;
};
// The gain curve of the block levels: falls at once, rises by a fifth of the way per block.
LevelGains level_gains(std::span<const float> levels);

// The gain of sample `index`, interpolated between the block centres (`gains` not empty).
float gain_at_sample(std::span<const float> gains, uint64_t index);
// |x| above 0.9 bends softly towards 1 (tanh), sign kept.
float soft_clip(float x);

// Writes `output`: `input` (mono 16-bit) with the gain curve applied, in the input's format. The
// errors are the WAV reader's and writer's texts and "unexpected WAV format".
Result<void> level_meeting_wav(platform::FileSystem& files, const std::filesystem::path& input,
                               const std::filesystem::path& output);

}  // namespace sondrel::meeting_audio
