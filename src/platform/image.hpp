#pragma once

#include <cstdint>
#include <vector>

namespace sondrel::platform {

// A picture as 4 bytes per pixel in the order blue, green, red, and a fourth byte (alpha or
// unused), rows from top to bottom, `stride` bytes per row (at least width * 4).
struct BgraImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  std::vector<uint8_t> pixels{};

  friend bool operator==(const BgraImage&, const BgraImage&) = default;
};

}  // namespace sondrel::platform
