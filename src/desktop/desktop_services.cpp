#include "desktop/desktop_services.hpp"

#include <cmath>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "platform/process_name.hpp"
#include "shell/popover_placement.hpp"
#include "shell/tray_image.hpp"
#include "shell/window_chrome.hpp"

namespace sondrel::desktop {
namespace {

constexpr uint32_t kHomeIconSize = 96;
// The window icon's pictures; the window system picks the one it draws.
constexpr uint32_t kWindowIconSizes[] = {32, 16, 24, 48, 64, 256};

double main_scale_factor(shell::Shell& shell) {
  if (auto main = shell.window(kMainLabel)) {
    if (auto scale = main->scale_factor()) return *scale;
  }
  return 1.0;
}

shell::Window::IconImage icon_image(const shell::TrayImage& image) {
  return {image.width, image.height, image.rgba};
}

}  // namespace

DesktopServices::DesktopServices(app::Core& core, DesktopBackends backends)
    : core_(core),
      backends_(std::move(backends)),
      overlay_(core.visualizer_notch_mode, *backends_.foreground_window, core.clock()) {}

void DesktopServices::position_visualizer_window(shell::Shell& shell) {
  overlay_.position_visualizer_window(shell);
}

void DesktopServices::apply_saved_chrome(shell::Shell& shell) {
  sync_native_window_chrome(shell, apply_saved_chrome_theme(shell));
}

Result<void> DesktopServices::build_tray(shell::Shell& shell) {
  if (!backends_.create_tray) return make_error("this shell has no tray");
  std::shared_ptr<shell::Tray> tray = SONDREL_TRY(backends_.create_tray(shell));
  SONDREL_TRY(tray->set_icon(shell::build_tray_icon_image(main_scale_factor(shell))));
  // A status-notifier item has a menu instead of clicks: its two picks are the two buttons.
  std::vector<shell::TrayMenuItem> menu;
  menu.push_back({std::string(kOpenMenuLabel), [this, &shell] {
                    if (auto popover = shell.window(kTrayPopoverLabel)) (void)popover->hide();
                    open_settings_window(shell);
                  }});
  menu.push_back(
      {std::string(kQuickSettingsMenuLabel), [this, &shell] { toggle_tray_popover(shell); }});
  SONDREL_TRY(tray->set_menu(std::move(menu)));
  std::lock_guard lock(core_.app_state.mutex);
  core_.app_state.tray_icon = std::move(tray);
  return {};
}

void DesktopServices::schedule_tray_badge(shell::Shell& shell) {
  shell.post_to_ui([this, &shell] { refresh_tray_badge(shell); });
}

void DesktopServices::refresh_tray_badge(shell::Shell& shell) {
  // The handle is copied out: the tray writes a file, which no lock should wait for. Redraws are
  // serialised anyway, since they all run on the UI thread.
  std::shared_ptr<shell::Tray> tray;
  {
    std::lock_guard lock(core_.app_state.mutex);
    tray = core_.app_state.tray_icon;
  }
  if (!tray) return;
  const shell::TrayImage plain = shell::build_tray_icon_image(main_scale_factor(shell));
  (void)tray->set_icon(shell::draw_update_badge(plain));
}

Result<void> DesktopServices::place_tray_popover(shell::Window& popover) {
  std::shared_ptr<shell::Tray> tray;
  {
    std::lock_guard lock(core_.app_state.mutex);
    tray = core_.app_state.tray_icon;
  }
  const std::optional<shell::PhysicalRect> rect = tray ? tray->icon_rect() : std::nullopt;
  shell::PhysicalPosition position = SONDREL_TRY(
      shell::tray_centre_position(rect, popover.outer_size().value_or(shell::PhysicalSize{})));
  return popover.set_position(position);
}

void DesktopServices::toggle_tray_popover(shell::Shell& shell) {
  std::shared_ptr<shell::Window> popover = shell.window(kTrayPopoverLabel);
  if (!popover) return;
  if (popover->is_visible().value_or(false)) {
    (void)popover->hide();
    return;
  }
  std::shared_ptr<shell::Tray> tray;
  {
    std::lock_guard lock(core_.app_state.mutex);
    tray = core_.app_state.tray_icon;
  }
  const shell::PhysicalSize size = popover->outer_size().value_or(shell::PhysicalSize{});
  const std::optional<shell::PhysicalRect> rect = tray ? tray->icon_rect() : std::nullopt;
  if (rect) {
    std::vector<platform::Rect> monitors;
    for (const platform::Monitor& monitor : backends_.monitors->monitors()) {
      monitors.push_back(monitor.bounds);
    }
    Result<shell::PhysicalPosition> position =
        shell::constrained_tray_position(rect, size, !monitors.empty(), monitors);
    if (position) {
      (void)popover->set_position(*position);
    } else {
      log_failure("Tray", "move_window_constrained failed: " + position.error().message);
      (void)place_tray_popover(*popover);
    }
  } else {
    // No rectangle to go by: the corner where indicator hosts usually sit, on the pointer's
    // monitor.
    std::optional<platform::Monitor> target = backends_.monitors->primary_monitor();
    if (auto cursor = shell.cursor_position()) {
      for (const platform::Monitor& monitor : backends_.monitors->monitors()) {
        const platform::Rect& b = monitor.bounds;
        if (cursor->first >= b.left && cursor->first < b.right && cursor->second >= b.top &&
            cursor->second < b.bottom) {
          target = monitor;
        }
      }
    }
    if (target) (void)popover->set_position(shell::top_right_of_work_area(target->work_area, size));
  }
  (void)popover->show();
  (void)popover->set_focus();
}

Result<void> DesktopServices::resize_tray_popover(shell::Shell& shell, double width,
                                                  double height) {
  std::shared_ptr<shell::Window> popover = shell.window(kTrayPopoverLabel);
  if (!popover) return make_error(std::string(kTrayPopoverMissingText));
  const double scale = popover->scale_factor().value_or(1.0);
  auto physical = [scale](double logical) {
    return static_cast<uint32_t>(std::lround(std::clamp(logical * scale, 0.0, 1e6)));
  };
  return popover->set_size({physical(width), physical(height)});
}

void DesktopServices::open_settings_window(shell::Shell& shell) {
  if (auto main = shell.window(kMainLabel)) {
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
  }
}

SyncWindowChromePayload DesktopServices::apply_saved_chrome_theme(shell::Shell& shell) {
  std::optional<nlohmann::json> saved;
  if (auto store = shell.open_store(kSettingsFileName))
    saved = (*store)->get(shell::kChromeThemeKey);
  return {shell::saved_chrome_theme(saved), 1.0};
}

void DesktopServices::sync_native_window_chrome(shell::Shell& shell,
                                                const SyncWindowChromePayload& payload) {
  const bool dark = shell::chrome_is_dark(payload.chrome_theme);
  if (auto main = shell.window(kMainLabel)) (void)main->set_dark_theme(dark);
  if (auto popover = shell.window(kTrayPopoverLabel)) (void)popover->set_dark_theme(dark);
}

void DesktopServices::set_main_taskbar_icon(shell::Window& window) {
  const double scale = window.scale_factor().value_or(1.0);
  const uint32_t wanted = shell::taskbar_icon_size(static_cast<uint32_t>(std::lround(96 * scale)));
  std::vector<shell::Window::IconImage> images;
  images.push_back(icon_image(shell::tray_mark_image(wanted)));
  for (uint32_t size : kWindowIconSizes) {
    if (size != wanted) images.push_back(icon_image(shell::tray_mark_image(size)));
  }
  (void)window.set_icon(std::move(images));
}

void DesktopServices::close_permission_guide(shell::Shell& shell, bool return_to_sondrel) {
  if (!return_to_sondrel) return;
  if (auto main = shell.window(kMainLabel)) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  }
}

std::optional<std::string> DesktopServices::home_app_icon(const std::string& name) {
  if (!platform::home_app_icon_name_allowed(name)) return std::nullopt;
  std::optional<std::string> executable = backends_.app_icons->find_app_executable(name);
  if (!executable) return std::nullopt;
  std::optional<std::vector<uint8_t>> png =
      backends_.app_icons->icon_png(*executable, kHomeIconSize);
  if (!png) return std::nullopt;
  return "data:image/png;base64," +
         base64_encode(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

}  // namespace sondrel::desktop
