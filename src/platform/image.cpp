#include "platform/image.hpp"

#include <cstring>

namespace sondrel::platform {

uint32_t shrink_divisor(uint32_t width, uint32_t max_width) {
  if (max_width == 0) return 1;
  const uint32_t d = width / max_width + (width % max_width != 0 ? 1 : 0);
  return d == 0 ? 1 : d;
}

BgraImage shrink_by_sampling(const BgraImage& image, uint32_t max_width) {
  const uint32_t d = shrink_divisor(image.width, max_width);
  BgraImage out;
  out.width = image.width / d;
  out.height = image.height / d;
  out.stride = out.width * 4;
  out.pixels.assign(static_cast<size_t>(out.stride) * out.height, 0);
  for (uint32_t j = 0; j < out.height; ++j) {
    const size_t row = static_cast<size_t>(j) * d * image.stride;
    for (uint32_t i = 0; i < out.width; ++i) {
      const size_t from = row + static_cast<size_t>(i) * d * 4;
      if (from + 4 > image.pixels.size()) continue;
      std::memcpy(&out.pixels[static_cast<size_t>(j) * out.stride + static_cast<size_t>(i) * 4],
                  &image.pixels[from], 4);
    }
  }
  return out;
}

}  // namespace sondrel::platform
