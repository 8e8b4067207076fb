#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The tray icon's pictures: the application mark at the nine sizes the tray takes, chosen by the
// display scale, and the update badge drawn into a copy of one.
namespace sondrel::shell {

// RGBA pixels, 4 bytes a pixel, rows top to bottom.
struct TrayImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  friend bool operator==(const TrayImage&, const TrayImage&) = default;
};

inline constexpr std::array<uint32_t, 9> kTrayIconSizes = {16, 20, 24, 28, 32, 36, 40, 48, 64};

// The side of the image for a display scale: the scale is clamped to [1, 4], times 16, rounded
// half away from zero, and a target between two sizes takes the smaller one.
uint32_t tray_icon_size(double scale_factor);

// The application mark at `size` (one of kTrayIconSizes), drawn fresh: an opaque round badge
// with three level bars.
TrayImage tray_mark_image(uint32_t size);

// The mark for `scale_factor`.
TrayImage build_tray_icon_image(double scale_factor);

// A copy of `image` with the orange update dot in its black ring, right of the middle and
// slightly below it; pixels outside the ring keep their colour.
TrayImage draw_update_badge(const TrayImage& image);

}  // namespace sondrel::shell
