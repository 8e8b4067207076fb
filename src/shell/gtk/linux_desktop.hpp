#pragma once

#include <filesystem>
#include <memory>

#include "base/paths.hpp"
#include "base/result.hpp"
#include "desktop/desktop_services.hpp"
#include "platform/linux/desktop_app_icons.hpp"
#include "platform/linux/mpris_media_sessions.hpp"
#include "platform/linux/pulse_audio.hpp"
#include "platform/linux/x11_foreground_window.hpp"
#include "platform/linux/xrandr_monitors.hpp"
#include "platform/unavailable_services.hpp"

namespace sondrel::shell::gtk {

// The folder the tray's pictures are written to: "tray" below the private runtime folder, or,
// without a usable $XDG_RUNTIME_DIR, below the user's cache folder ($XDG_CACHE_HOME, else
// $HOME/.cache); never a fixed name in the shared temporary folder. Errors: neither can be named.
Result<std::filesystem::path> tray_icon_folder(const EnvLookup& lookup);

// The Linux backends of the desktop services, for the GTK shell: X11 and XRandR for windows and
// monitors, desktop entries for icons, PulseAudio and MPRIS for the permission rows, and the tray
// as a status-notifier item whose icons live below the private runtime folder.
class LinuxDesktop {
 public:
  // Errors: no X display.
  static Result<std::unique_ptr<LinuxDesktop>> open(EnvLookup lookup);
  // The services that need no display (icons, PulseAudio, MPRIS), for the browser shell: no
  // foreground window, no monitors and no tray. `provided` says what the dictation backends
  // could open; a tab never has a taskbar entry.
  static std::unique_ptr<LinuxDesktop> open_without_display(EnvLookup lookup,
                                                            desktop::PlatformCapabilities provided);

  desktop::DesktopBackends backends();

 private:
  explicit LinuxDesktop(EnvLookup lookup) : lookup_(std::move(lookup)), icons_(lookup_) {}

  EnvLookup lookup_;
  std::unique_ptr<platform::linux_desktop::XrandrMonitors> monitors_;
  std::unique_ptr<platform::linux_desktop::X11ForegroundWindow> foreground_;
  platform::linux_desktop::DesktopAppIcons icons_;
  platform::linux_desktop::PulseAudioHost audio_;
  platform::linux_desktop::MprisMediaSessions media_;
  platform::UnavailableForegroundWindow no_foreground_;
  platform::UnavailableMonitors no_monitors_;
  desktop::PlatformCapabilities without_display_{};
};

}  // namespace sondrel::shell::gtk
