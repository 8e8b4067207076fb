#include "shell/gtk/linux_desktop.hpp"

#include "base/files.hpp"
#include "shell/gtk/appindicator_tray.hpp"
#include "shell/gtk/single_instance.hpp"

namespace sondrel::shell::gtk {
namespace {

std::optional<std::filesystem::path> absolute_folder(const EnvLookup& lookup,
                                                     std::string_view name) {
  std::optional<std::string> value = lookup(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace

Result<std::filesystem::path> tray_icon_folder(const EnvLookup& lookup) {
  if (std::optional<std::filesystem::path> runtime = absolute_folder(lookup, "XDG_RUNTIME_DIR")) {
    std::error_code error;
    if (std::filesystem::is_directory(*runtime, error)) {
      return SONDREL_TRY(private_runtime_folder(lookup, kAppIdentifier)) / "tray";
    }
  }
  std::optional<std::filesystem::path> cache = absolute_folder(lookup, "XDG_CACHE_HOME");
  if (!cache) {
    if (std::optional<std::filesystem::path> home = absolute_folder(lookup, "HOME")) {
      cache = *home / ".cache";
    }
  }
  if (!cache) return make_error("no runtime or cache folder for the tray icons");
  const std::filesystem::path folder = *cache / kAppIdentifier;
  SONDREL_TRY(ensure_directory(folder, 0700));
  return folder / "tray";
}

Result<std::unique_ptr<LinuxDesktop>> LinuxDesktop::open(EnvLookup lookup) {
  std::unique_ptr<LinuxDesktop> desktop(new LinuxDesktop(std::move(lookup)));
  desktop->monitors_ = SONDREL_TRY(platform::linux_desktop::XrandrMonitors::open());
  desktop->foreground_ = SONDREL_TRY(
      platform::linux_desktop::X11ForegroundWindow::open(*desktop->monitors_, desktop->lookup_));
  return desktop;
}

std::unique_ptr<LinuxDesktop> LinuxDesktop::open_without_display(
    EnvLookup lookup, desktop::PlatformCapabilities provided) {
  std::unique_ptr<LinuxDesktop> desktop(new LinuxDesktop(std::move(lookup)));
  provided.taskbar_visibility = false;
  desktop->without_display_ = provided;
  return desktop;
}

desktop::DesktopBackends LinuxDesktop::backends() {
  if (!monitors_) {
    return {
        .foreground_window = &no_foreground_,
        .monitors = &no_monitors_,
        .app_icons = &icons_,
        .audio_host = &audio_,
        .media_sessions = &media_,
        .profile = desktop::linux_profile(without_display_),
        .create_tray = {},
    };
  }
  return {
      .foreground_window = foreground_.get(),
      .monitors = monitors_.get(),
      .app_icons = &icons_,
      .audio_host = &audio_,
      .media_sessions = &media_,
      // The X RECORD hook, the X11 clipboard, MPRIS and the taskbar hint are all there.
      .profile = desktop::linux_profile({.advanced_hotkeys = true,
                                         .fn_hotkey = false,
                                         .rich_clipboard = true,
                                         .media_control = true,
                                         .taskbar_visibility = true}),
      .create_tray = [lookup = lookup_](Shell&) -> Result<std::shared_ptr<Tray>> {
        std::filesystem::path folder = SONDREL_TRY(tray_icon_folder(lookup));
        auto tray = SONDREL_TRY(
            AppIndicatorTray::create({.id = "sondrel", .title = "Sondrel", .icon_folder = folder}));
        return std::static_pointer_cast<Tray>(tray);
      },
  };
}

}  // namespace sondrel::shell::gtk
