#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sondrel::audio {

// Turns one block of interleaved 16-bit PCM into mono at `out_rate`: the channels are averaged
// (integer mean, truncated toward zero), then the mono signal is linearly interpolated, rounded
// half away from zero and clamped. Every block stands alone: its first output sample is taken at
// its first input sample and nothing is carried to the next call; there is no anti-alias filter.
// A channel count of 0 or 1 means mono. Equal rates return the mono signal as it is; a zero rate
// or an empty block gives nothing; otherwise at least one sample comes back.
std::vector<int16_t> resample_pcm16(std::span<const int16_t> samples, uint32_t in_rate,
                                    uint16_t channels, uint32_t out_rate);

// One sample per frame of `channels` (at least 2) samples: the mean of the frame as a 32-bit
// integer division; a short last frame is averaged over the samples it has.
std::vector<int16_t> downmix_to_mono(std::span<const int16_t> samples, uint16_t channels);

}  // namespace sondrel::audio
