#pragma once

#include <cstdint>
#include <span>

namespace sondrel::platform {

// Turns an icon's blue-green-red-alpha pixels into straight red-green-blue-alpha in place. When
// every pixel's alpha is at least each of its colour values the data is taken as premultiplied
// and each colour c of a pixel with alpha a in 1..254 becomes min(255, (c * 255 + a / 2) / a);
// otherwise only blue and red are swapped.
void bgra_icon_to_straight_rgba(std::span<uint8_t> pixels);

}  // namespace sondrel::platform
