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

// The divisor that brings `width` down to at most `max_width` (rounded up, at least 1).
uint32_t shrink_divisor(uint32_t width, uint32_t max_width);

// Every d-th pixel of every d-th row, d = shrink_divisor(width, max_width): pixel (i, j) of the
// result is pixel (i * d, j * d) of `image`, which is (width / d) x (height / d) pixels with a
// stride of 4 bytes per pixel.
BgraImage shrink_by_sampling(const BgraImage& image, uint32_t max_width);

}  // namespace sondrel::platform
