#pragma once

#include <cstdint>

namespace sondrel::platform {

// A rectangle in physical screen pixels, edges as the window system reports them: `right` and
// `bottom` lie just outside the rectangle.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A rectangle in image pixels, as recognisers report them.
struct RectF {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const RectF&, const RectF&) = default;
};

}  // namespace sondrel::platform
