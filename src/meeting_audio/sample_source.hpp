#pragma once

#include <cstdint>
#include <optional>

namespace sondrel::meeting_audio {

struct SizeHint {
  uint64_t lower = 0;
  std::optional<uint64_t> upper;
};

// A pull source of signed 16-bit mono samples. Once it has ended it keeps giving the end.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual std::optional<int16_t> next() = 0;
  // How many samples are left, only for reserving space.
  virtual SizeHint size_hint() const { return {}; }
};

}  // namespace sondrel::meeting_audio
