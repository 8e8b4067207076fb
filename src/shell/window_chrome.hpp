#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The native frame of the main window and the tray popover: which theme the saved setting
// stands for, and what the theme asks of the frame.
namespace sondrel::shell {

inline constexpr std::string_view kChromeThemeKey = "appearanceChromeTheme";

// The theme used at start-up for the saved value: "dark" and "highContrast" as they stand,
// anything else (including "light", a missing key or a non-string) "dark".
std::string saved_chrome_theme(const std::optional<nlohmann::json>& saved);

// Dark frames for every theme except exactly "light".
bool chrome_is_dark(std::string_view chrome_theme);

// The translucent backdrop tints (red, green, blue, alpha) of the two framed windows.
inline constexpr std::array<uint8_t, 4> kMainBackdropTint = {20, 20, 22, 168};
inline constexpr std::array<uint8_t, 4> kPopoverBackdropTint = {22, 22, 24, 218};

// The side in pixels of the window icon at `dpi` (below 96 counts as 96): round(dpi * 32 / 96).
uint32_t taskbar_icon_size(uint32_t dpi);

}  // namespace sondrel::shell
