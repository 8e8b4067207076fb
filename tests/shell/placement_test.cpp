#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "shell/overlay_placement.hpp"
#include "shell/popover_placement.hpp"

namespace sondrel::shell {
namespace {

TEST(TrayCentrePosition, AboveTheIconOrBelowWhenNoRoom) {
  struct Case {
    PhysicalRect tray;
    PhysicalSize window;
    PhysicalPosition expected;
  };
  const std::vector<Case> cases = {
      // A task bar at the bottom: centred, above the icon. Halves divide as integers.
      {{{1800, 1040}, {24, 40}}, {360, 480}, {1800 + 12 - 180, 1040 - 480}},
      {{{1800, 1040}, {25, 40}}, {361, 480}, {1800 + 12 - 180, 560}},
      // A bar at the top: above would be negative, so below the icon.
      {{{1800, 0}, {24, 32}}, {360, 480}, {1632, 32}},
      {{{100, 480}, {20, 20}}, {200, 480}, {10, 0}},  // exactly zero stays above
  };
  for (const Case& c : cases) {
    auto position = tray_centre_position(c.tray, c.window);
    ASSERT_TRUE(position);
    EXPECT_EQ(*position, c.expected) << c.tray.position.x << "," << c.tray.position.y;
  }
  auto unset = tray_centre_position(std::nullopt, {100, 100});
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().message, "Tray position not set");
}

TEST(ConstrainedTrayPosition, ClampsIntoTheMonitorHoldingTheIcon) {
  const std::vector<platform::Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}};
  struct Case {
    PhysicalRect tray;
    PhysicalSize window;
    PhysicalPosition expected;
  };
  const std::vector<Case> cases = {
      {{{1900, 1040}, {20, 40}}, {400, 300}, {1520, 740}},  // would cross into the right monitor
      {{{1925, 1040}, {20, 40}}, {400, 300}, {1920, 740}},  // left edge of the second monitor
      {{{1000, 0}, {20, 30}},
       {400, 1200},
       {810, -120}},  // taller than the monitor: bottom edge wins
      {{{5000, 1040}, {20, 40}}, {400, 300}, {4810, 740}},  // no monitor holds it: unclamped
  };
  for (const Case& c : cases) {
    auto position = constrained_tray_position(c.tray, c.window, true, monitors);
    ASSERT_TRUE(position);
    EXPECT_EQ(*position, c.expected) << c.tray.position.x;
  }
  auto no_monitor =
      constrained_tray_position(PhysicalRect{{0, 0}, {1, 1}}, {1, 1}, false, monitors);
  ASSERT_FALSE(no_monitor);
  EXPECT_EQ(no_monitor.error().message, "No monitor found for the window");
}

TEST(TopRightOfWorkArea, SitsInTheCornerAndStaysInside) {
  EXPECT_EQ(top_right_of_work_area({0, 27, 1920, 1080}, {360, 480}), (PhysicalPosition{1560, 27}));
  EXPECT_EQ(top_right_of_work_area({1920, 0, 3840, 1080}, {360, 480}), (PhysicalPosition{3480, 0}));
  // Wider than the work area: its left edge.
  EXPECT_EQ(top_right_of_work_area({0, 0, 300, 1080}, {360, 480}), (PhysicalPosition{0, 0}));
}

TEST(OverlayPosition, NotchAndBottomTables) {
  struct Notch {
    platform::Rect monitor;
    std::optional<uint32_t> width;
    PhysicalPosition expected;
  };
  for (const Notch& c : std::vector<Notch>{
           {{0, 0, 1920, 1080}, 900, {510, 0}},
           {{0, 0, 1920, 1080}, std::nullopt, {510, 0}},  // unknown width counts as 900
           {{1920, 0, 3840, 1080}, 361, {1920 + 779, 0}},
           {{-1280, -200, 0, 824}, 900, {-1280 + 190, -200}},
           // Wider than the monitor: (100 - 301) / 2 truncates toward zero to -100.
           {{0, 0, 100, 50}, 301, {-100, 0}},
       }) {
    EXPECT_EQ(notch_overlay_position(c.monitor, c.width), c.expected) << c.monitor.left;
  }

  struct Bottom {
    platform::Rect work;
    std::optional<PhysicalSize> size;
    PhysicalPosition expected;
  };
  for (const Bottom& c : std::vector<Bottom>{
           {{0, 0, 1920, 1040}, PhysicalSize{360, 100}, {780, 905}},  // height raised to 120
           {{0, 0, 1920, 1040}, PhysicalSize{200, 300}, {810, 725}},  // width raised to 300
           {{0, 0, 1920, 1040}, std::nullopt, {810, 905}},
           {{0, 500, 1920, 600}, PhysicalSize{360, 120}, {780, 500}},  // clamped to the top
       }) {
    EXPECT_EQ(bottom_overlay_position(c.work, c.size), c.expected) << c.work.top;
  }
}

TEST(OverlayIgnoresCursor, HitTestTable) {
  const HitRegion region{10, 10, 100, 40};
  const PhysicalPosition inner{500, 0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::optional<HitRegion> region;
    std::optional<CursorPosition> cursor;
    std::optional<PhysicalPosition> inner;
    std::optional<double> scale;
    bool ignore;
  };
  const std::vector<Case> cases = {
      {"inside at scale 1.5 (40, 20)", region, CursorPosition{560, 30}, inner, 1.5, false},
      {"outside (133.3, 20)", region, CursorPosition{700, 30}, inner, 1.5, true},
      {"left and top edges count", region, CursorPosition{515, 15}, inner, 1.5, false},
      {"right and bottom edges count", region, CursorPosition{665, 75}, inner, 1.5, false},
      {"just past the right edge", region, CursorPosition{665.5, 30}, inner, 1.5, true},
      {"above", region, CursorPosition{560, 14}, inner, 1.5, true},
      {"no region", std::nullopt, CursorPosition{560, 30}, inner, 1.5, true},
      {"zero width", HitRegion{10, 10, 0, 40}, CursorPosition{515, 15}, inner, 1.5, true},
      {"zero height", HitRegion{10, 10, 100, 0}, CursorPosition{515, 15}, inner, 1.5, true},
      {"NaN width", HitRegion{10, 10, nan, 40}, CursorPosition{515, 15}, inner, 1.5, true},
      {"cursor unknown", region, std::nullopt, inner, 1.5, true},
      {"position unknown", region, CursorPosition{560, 30}, std::nullopt, 1.5, true},
      {"scale unknown", region, CursorPosition{560, 30}, inner, std::nullopt, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlay_ignores_cursor(c.region, c.cursor, c.inner, c.scale), c.ignore) << c.what;
  }
}

}  // namespace
}  // namespace sondrel::shell
