#include "platform/process_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/icon_pixels.hpp"

namespace sondrel::platform {
namespace {

TEST(ProcessNameFromPath, FileStemRules) {
  struct Case {
    std::string path;
    std::optional<std::string> stem;
  };
  const std::vector<Case> cases = {
      {"C:\\Windows\\notepad.exe", "notepad"},
      {"/usr/bin/gedit", "gedit"},
      {"/opt/app/code.bin.exe", "code.bin"},
      {"/home/u/.hidden", ".hidden"},
      {"/home/u/.config.old", ".config"},
      {"plain", "plain"},
      {"/usr/lib/firefox/firefox-bin", "firefox-bin"},
      {"/usr/bin/trailing.", "trailing"},
      {"", std::nullopt},
      {"/usr/bin/", std::nullopt},
      {"/usr/..", std::nullopt},
      {".", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(process_name_from_path(c.path), c.stem) << c.path;
}

TEST(HomeAppIconNameAllowed, RefusesNamesThatCouldNotBeAnApplication) {
  struct Case {
    std::string name;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"Firefox", true},
      {"Visual Studio Code", true},
      {std::string(255, 'a'), true},
      {"", false},
      {std::string(256, 'a'), false},
      {"a/b", false},
      {"a\\b", false},
      {"a\rb", false},
      {"a\nb", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(home_app_icon_name_allowed(c.name), c.allowed) << c.name.size();
  }
}

TEST(BgraIconToStraightRgba, UnpremultipliesOnlyPremultipliedData) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bgra;
    std::vector<uint8_t> rgba;
  };
  const std::vector<Case> cases = {
      // Every colour at most its alpha: premultiplied. (64 * 255 + 64) / 128 = 128;
      // (100 * 255 + 64) / 128 = 199; (128 * 255 + 64) / 128 = 255.
      {"premultiplied",
       {100, 64, 128, 128, 0, 0, 0, 0, 10, 20, 30, 255},
       {255, 128, 199, 128, 0, 0, 0, 0, 30, 20, 10, 255}},
      // A colour rounding above 255 is capped: (1 * 255 + 0) / 1 = 255 for alpha 1.
      {"alpha one", {1, 0, 1, 1}, {255, 0, 255, 1}},
      // One pixel with a colour above its alpha: the whole icon is straight, only reordered.
      {"straight", {100, 64, 128, 128, 200, 10, 10, 100}, {128, 64, 100, 128, 10, 10, 200, 100}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pixels = c.bgra;
    bgra_icon_to_straight_rgba(pixels);
    EXPECT_EQ(pixels, c.rgba) << c.what;
  }
}

}  // namespace
}  // namespace sondrel::platform
