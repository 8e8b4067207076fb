#include "platform/icon_pixels.hpp"

#include <algorithm>
#include <utility>

namespace sondrel::platform {
namespace {

// Channels 0..2 are colours, 3 is alpha; the order of the colours does not matter here.
bool looks_premultiplied(std::span<const uint8_t> pixels) {
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const uint8_t a = pixels[i + 3];
    if (pixels[i] > a || pixels[i + 1] > a || pixels[i + 2] > a) return false;
  }
  return true;
}

void unpremultiply(std::span<uint8_t> pixels) {
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned a = pixels[i + 3];
    if (a == 0 || a == 255) continue;
    for (size_t c = 0; c < 3; ++c) {
      pixels[i + c] = static_cast<uint8_t>(std::min(255u, (pixels[i + c] * 255u + a / 2) / a));
    }
  }
}

}  // namespace

void bgra_icon_to_straight_rgba(std::span<uint8_t> pixels) {
  const bool premultiplied = looks_premultiplied(pixels);
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  if (premultiplied) unpremultiply(pixels);
}

}  // namespace sondrel::platform
