#pragma once

#include "base/paths.hpp"
#include "platform/app_icons.hpp"

namespace sondrel::platform::linux_desktop {

// Application icons on a freedesktop system: the executable from the running processes
// (/proc/PID/exe, by file stem or by the name of the desktop entry that starts it), else from the
// desktop entries and $PATH; the icon is the entry's, from the icon theme's files.
// Blocking (it walks /proc and the entries); any thread, nothing cached.
class DesktopAppIcons final : public AppIcons {
 public:
  explicit DesktopAppIcons(EnvLookup lookup);

  std::optional<std::string> find_app_executable(std::string_view app_name) override;
  std::optional<std::vector<uint8_t>> icon_png(std::string_view executable_path,
                                               uint32_t size_px) override;

 private:
  const EnvLookup lookup_;
};

}  // namespace sondrel::platform::linux_desktop
