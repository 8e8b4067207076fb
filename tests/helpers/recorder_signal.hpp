#pragma once

#include <cstdint>

// The signal the recorder kill test feeds its child's microphone: loud enough (a level near 0.58)
// that the recorder's gain stays at 1, so the file must hold it sample for sample.
namespace sondrel::testing {

inline int16_t recorder_signal_sample(uint64_t n) {
  return static_cast<int16_t>(static_cast<uint32_t>(n * 2654435761u) >> 16);
}

}  // namespace sondrel::testing
