#include "shell/window_chrome.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sondrel::shell {
namespace {

TEST(SavedChromeTheme, OnlyHighContrastIsKeptBesidesDark) {
  struct Case {
    std::optional<nlohmann::json> saved;
    const char* theme;
  };
  const std::vector<Case> cases = {
      {nlohmann::json("dark"), "dark"},  {nlohmann::json("highContrast"), "highContrast"},
      {nlohmann::json("light"), "dark"}, {nlohmann::json("HighContrast"), "dark"},
      {nlohmann::json("sepia"), "dark"}, {nlohmann::json(true), "dark"},
      {nlohmann::json(nullptr), "dark"}, {std::nullopt, "dark"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saved_chrome_theme(c.saved), c.theme) << (c.saved ? c.saved->dump() : "missing");
  }
}

TEST(ChromeIsDark, OnlyExactlyLightTurnsItOff) {
  EXPECT_TRUE(chrome_is_dark("dark"));
  EXPECT_TRUE(chrome_is_dark("highContrast"));
  EXPECT_TRUE(chrome_is_dark("Light"));
  EXPECT_TRUE(chrome_is_dark(""));
  EXPECT_FALSE(chrome_is_dark("light"));
}

TEST(TaskbarIconSize, FromTheDpi) {
  struct Case {
    uint32_t dpi, size;
  };
  for (const Case& c : std::vector<Case>{
           {96, 32}, {72, 32}, {0, 32}, {120, 40}, {144, 48}, {168, 56}, {192, 64}, {100, 33}}) {
    EXPECT_EQ(taskbar_icon_size(c.dpi), c.size) << c.dpi;
  }
}

}  // namespace
}  // namespace sondrel::shell
