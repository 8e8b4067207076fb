#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"

// The applications a freedesktop system has registered: their desktop entries ("*.desktop") and
// the icon files their themes hold. Plain files only, so callable from any thread.
namespace sondrel::platform {

struct DesktopEntry {
  std::string id{};                       // the file name without ".desktop"
  std::string name{};                     // Name= of [Desktop Entry]
  std::string exec_program{};             // the first word of Exec=, without quotes
  std::string icon{};                     // Icon=: a theme name or an absolute path
  std::string startup_wm_class{};         // StartupWMClass=
  std::vector<std::string> categories{};  // Categories=, split at ";"
  friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// The entry of an application ("Type=Application", not hidden); none for anything else.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string id);

// $XDG_DATA_HOME (default ~/.local/share), then $XDG_DATA_DIRS (default /usr/local/share and
// /usr/share), in that order of precedence.
std::vector<std::filesystem::path> xdg_data_folders(const EnvLookup& lookup);

// Every application entry below <folder>/applications, earlier folders hiding later ones with
// the same id.
std::vector<DesktopEntry> read_desktop_entries(const std::vector<std::filesystem::path>& folders);

// The entry an application name stands for: its Name, id, StartupWMClass or program's file stem,
// compared without regard to ASCII case.
std::optional<DesktopEntry> entry_for_app_name(const std::vector<DesktopEntry>& entries,
                                               std::string_view name);
// The entry of a window by its WM_CLASS class and instance names.
std::optional<DesktopEntry> entry_for_window_class(const std::vector<DesktopEntry>& entries,
                                                   std::string_view res_class,
                                                   std::string_view res_name);
// The entry that starts `executable` (a full path): its program names that file or its stem.
std::optional<DesktopEntry> entry_for_executable(const std::vector<DesktopEntry>& entries,
                                                 const std::filesystem::path& executable);

// The file of icon `icon` closest to `size_px`: an absolute path as it stands; otherwise the
// hicolor theme's PNGs (the smallest at least `size_px`, else the largest), its scalable SVG,
// and then the pixmaps folder. None when no file exists.
std::optional<std::filesystem::path> find_icon_file(
    std::string_view icon, uint32_t size_px, const std::vector<std::filesystem::path>& folders);

}  // namespace sondrel::platform
