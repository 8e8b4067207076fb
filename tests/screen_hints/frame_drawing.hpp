#pragma once

#include <cstdint>

#include "screen_hints/name_reading.hpp"

// Synthetic meeting frames: a dark background with rectangles drawn in.
namespace sondrel::screen_hints::test {

struct Colour {
  uint8_t r = 0, g = 0, b = 0;
};
inline constexpr Colour kDark{30, 30, 34};

inline void fill(CapturedFrame& frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                 Colour colour) {
  for (uint32_t j = y; j < y + h && j < frame.height; ++j) {
    for (uint32_t i = x; i < x + w && i < frame.width; ++i) {
      uint8_t* p =
          &frame.pixels[static_cast<size_t>(j) * frame.stride + static_cast<size_t>(i) * 4];
      p[0] = colour.b, p[1] = colour.g, p[2] = colour.r, p[3] = 255;
    }
  }
}

inline CapturedFrame frame_of(uint32_t w, uint32_t h) {
  CapturedFrame frame{.pixels = std::vector<uint8_t>(static_cast<size_t>(w) * h * 4),
                      .width = w,
                      .height = h,
                      .stride = w * 4};
  fill(frame, 0, 0, w, h, kDark);
  return frame;
}

inline void draw_outline(CapturedFrame& frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                         uint32_t line, Colour colour) {
  fill(frame, x, y, w, line, colour);
  fill(frame, x, y + h - line, w, line, colour);
  fill(frame, x, y, line, h, colour);
  fill(frame, x + w - line, y, line, h, colour);
}

}  // namespace sondrel::screen_hints::test
