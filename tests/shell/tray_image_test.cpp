#include "shell/tray_image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace sondrel::shell {
namespace {

TEST(TrayIconSize, FollowsTheScaleTable) {
  struct Case {
    double scale;
    uint32_t size;
  };
  const std::vector<Case> cases = {
      {1.0, 16},
      {1.25, 20},
      {1.5, 24},
      {2.0, 32},
      {2.5, 40},
      {3.0, 48},
      {4.0, 64},
      {0.8, 16},
      {6.0, 64},
      {1.125, 16},
      {3.5, 48},
      // Each range's edges: t = 19, 22, 23, 26, 27, 30, 31, 34, 35, 38, 39, 44, 45, 56, 57.
      {19 / 16.0, 20},
      {22 / 16.0, 20},
      {23 / 16.0, 24},
      {26 / 16.0, 24},
      {27 / 16.0, 28},
      {30 / 16.0, 28},
      {31 / 16.0, 32},
      {34 / 16.0, 32},
      {35 / 16.0, 36},
      {38 / 16.0, 36},
      {39 / 16.0, 40},
      {44 / 16.0, 40},
      {45 / 16.0, 48},
      {56 / 16.0, 48},
      {57 / 16.0, 64},
      // 18.5 rounds away from zero to 19.
      {18.5 / 16.0, 20},
  };
  for (const Case& c : cases) EXPECT_EQ(tray_icon_size(c.scale), c.size) << c.scale;
}

TEST(TrayMarkImage, EverySizeIsSquareRgbaWithSomethingDrawn) {
  for (uint32_t size : kTrayIconSizes) {
    const TrayImage image = tray_mark_image(size);
    ASSERT_EQ(image.width, size);
    ASSERT_EQ(image.height, size);
    ASSERT_EQ(image.rgba.size(), size_t{size} * size * 4);
    // The centre is opaque and the corners transparent: a round mark, not an empty square.
    const size_t centre = (size_t{size / 2} * size + size / 2) * 4;
    EXPECT_EQ(image.rgba[centre + 3], 255) << size;
    EXPECT_EQ(image.rgba[3], 0) << size;
  }
  EXPECT_EQ(build_tray_icon_image(2.0), tray_mark_image(32));
}

using Pixel = std::array<uint8_t, 4>;

TrayImage uniform(uint32_t side, Pixel colour) {
  TrayImage image{side, side, {}};
  for (uint32_t i = 0; i < side * side; ++i)
    image.rgba.insert(image.rgba.end(), colour.begin(), colour.end());
  return image;
}

Pixel pixel_at(const TrayImage& image, uint32_t x, uint32_t y) {
  const size_t at = (size_t{y} * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

TEST(DrawUpdateBadge, DotRingAndUntouchedPixels) {
  const Pixel base = {10, 200, 30, 128};
  const Pixel orange = {255, 106, 0, 255};
  const Pixel black = {0, 0, 0, 255};
  struct Case {
    uint32_t side, x, y;
    Pixel expected;
  };
  const std::vector<Case> cases = {
      // 16 px: dot at (12.32, 8.752), radius 2.56; the ring is 1 px (0.56 is raised to 1), so
      // the black disc ends at 3.56.
      {16, 12, 8, orange},               // distance 0.31
      {16, 14, 8, {221, 92, 0, 255}},    // 2.19: 0.87 orange on black
      {16, 13, 10, {243, 101, 0, 255}},  // 2.11
      {16, 15, 8, black},                // 3.19: inside the ring only because of the 1 px floor
      {16, 15, 10, base},                // 3.63: outside
      {16, 0, 0, base},
      // 64 px: dot radius 10.24 at (49.28, 35.008), ring 2.24, disc 12.48.
      {64, 58, 35, orange},             // 9.23
      {64, 59, 35, {130, 54, 0, 255}},  // 10.23: the anti-aliased edge
      {64, 60, 35, black},              // 11.23
      {64, 61, 35, black},              // 12.23
      {64, 62, 35, base},               // 13.23
  };
  for (const Case& c : cases) {
    const TrayImage plain = uniform(c.side, base);
    const TrayImage badged = draw_update_badge(plain);
    ASSERT_EQ(badged.width, c.side);
    ASSERT_EQ(badged.rgba.size(), plain.rgba.size());
    EXPECT_EQ(pixel_at(badged, c.x, c.y), c.expected) << c.side << " at " << c.x << "," << c.y;
  }
}

TEST(DrawUpdateBadge, LeavesTheInputAloneAndChangesTheMark) {
  const TrayImage plain = tray_mark_image(32);
  const TrayImage copy = plain;
  const TrayImage badged = draw_update_badge(plain);
  EXPECT_EQ(plain, copy);
  EXPECT_NE(badged, plain);
}

}  // namespace
}  // namespace sondrel::shell
