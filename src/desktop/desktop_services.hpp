#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core.hpp"
#include "desktop/platform_permissions.hpp"
#include "desktop/visualizer_overlay.hpp"
#include "platform/app_icons.hpp"
#include "platform/audio_devices.hpp"
#include "platform/foreground_window.hpp"
#include "platform/media_sessions.hpp"
#include "platform/monitors.hpp"
#include "shell/tray.hpp"

// The shell's own small services: the tray icon with its update badge and popover, the native
// window chrome, the overlay's placement and click-through, and what the web UI asks of the
// platform (its information, the permission checklist, application icons).
namespace sondrel::desktop {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kTrayPopoverLabel = "tray-popover";
inline constexpr std::string_view kTrayPopoverMissingText = "tray-popover window not found";
// The two picks of the tray's menu: the main window, and the popover that stands in for a menu.
inline constexpr std::string_view kOpenMenuLabel = "Open Sondrel";
inline constexpr std::string_view kQuickSettingsMenuLabel = "Quick settings";

// The backends the services run on. Every pointer is non-null and outlives the services.
struct DesktopBackends {
  platform::ForegroundWindow* foreground_window = nullptr;
  platform::Monitors* monitors = nullptr;
  platform::AppIcons* app_icons = nullptr;
  platform::AudioHost* audio_host = nullptr;
  platform::MediaSessions* media_sessions = nullptr;
  PlatformProfile profile;
  // Makes the tray icon, on the UI thread, once setup asks for it.
  std::function<Result<std::shared_ptr<shell::Tray>>(shell::Shell&)> create_tray;
};

// The chrome request of "sync_native_window_chrome".
struct SyncWindowChromePayload {
  std::string chrome_theme;
  double transparency = 1.0;  // accepted and not used
};

// The core's DesktopIntegration (tray, taskbar icon, overlay placement, saved chrome), and the
// web UI's commands of the desktop.
class DesktopServices final : public app::DesktopIntegration {
 public:
  DesktopServices(app::Core& core, DesktopBackends backends);

  // Registers the services' commands in the core's registry.
  void register_commands();
  // Only the commands that need no display: the platform's information, the permission rows,
  // application icons, bringing the main window forward, sizing the popover and the chrome.
  // The browser shell has these and nothing of the tray or the overlay.
  void register_display_free_commands();

  VisualizerOverlay& overlay() { return overlay_; }

  // Tray. `build_tray` runs in setup (UI thread): the plain icon and the menu, the handle kept in
  // the application state. `schedule_tray_badge` may be called from any thread: it posts the
  // badged redraw to the UI thread and returns; nothing happens before the tray exists.
  Result<void> build_tray(shell::Shell& shell) override;
  void schedule_tray_badge(shell::Shell& shell);
  void refresh_tray_badge(shell::Shell& shell);
  // Hides a visible popover; otherwise places it at the tray (or, when the tray gives no
  // rectangle, at the top right of the work area under the pointer), shows and focuses it.
  void toggle_tray_popover(shell::Shell& shell);
  // The unclamped tray-centre placement.
  Result<void> place_tray_popover(shell::Window& popover);
  Result<void> resize_tray_popover(shell::Shell& shell, double width, double height);
  void open_settings_window(shell::Shell& shell);

  // Chrome. The saved theme (from "settings.json"), and its application to "main" and then
  // "tray-popover": a dark frame unless the theme is "light". Backdrops are a Windows matter.
  SyncWindowChromePayload apply_saved_chrome_theme(shell::Shell& shell);
  void sync_native_window_chrome(shell::Shell& shell, const SyncWindowChromePayload& payload);
  void set_main_taskbar_icon(shell::Window& window) override;
  void position_visualizer_window(shell::Shell& shell) override;
  // The saved theme applied to the windows.
  void apply_saved_chrome(shell::Shell& shell) override;
  void close_permission_guide(shell::Shell& shell, bool return_to_sondrel);

  // "get_home_app_icon": a PNG data address, or none; blocking, for the blocking pool.
  std::optional<std::string> home_app_icon(const std::string& name);

 private:
  app::Core& core_;
  DesktopBackends backends_;
  VisualizerOverlay overlay_;
};

}  // namespace sondrel::desktop
