#pragma once

#include <cstdint>
#include <vector>

namespace sondrel::dictation {

// One captured block of signed 16-bit samples, channels interleaved, at the microphone's own
// rate and channel count: exactly what one device callback delivered, neither resampled nor
// mixed down.
using PcmBlock = std::vector<int16_t>;

}  // namespace sondrel::dictation
