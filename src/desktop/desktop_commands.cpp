// The web UI's commands of the desktop services.
#include "base/runtime.hpp"
#include "desktop/desktop_services.hpp"
#include "platform/process_name.hpp"

namespace sondrel::desktop {
namespace {

using bridge::CommandContext;
using Rows = std::vector<bridge::PermissionStatus>;

// Coroutines with plain parameters: a lambda's captures would not outlive its first suspension.
Task<Result<Rows>> probe_on_blocking_pool(Runtime* runtime, platform::AudioHost* audio,
                                          platform::MediaSessions* media,
                                          const PlatformProfile* profile,
                                          std::optional<std::string> request) {
  auto probe = [audio, media, profile, request = std::move(request)] {
    if (request) open_microphone_privacy_settings(*profile, *request);
    return probe_platform_permissions(*audio, *media, profile->wording);
  };
  Rows rows = co_await run_blocking(*runtime, std::move(probe));
  co_return rows;
}

Task<Result<std::optional<std::string>>> home_icon_on_blocking_pool(Runtime* runtime,
                                                                    DesktopServices* services,
                                                                    std::string name) {
  // Refused names never reach the platform lookup.
  if (!platform::home_app_icon_name_allowed(name)) co_return std::optional<std::string>();
  auto lookup = [services, name = std::move(name)] { return services->home_app_icon(name); };
  std::optional<std::string> address = co_await run_blocking(*runtime, std::move(lookup));
  co_return address;
}

}  // namespace

void DesktopServices::register_commands() {
  register_display_free_commands();
  bridge::CommandRegistry& registry = core_.commands;
  registry.add("close_permission_guide", [this](CommandContext& ctx, bool back) -> Result<void> {
    if (ctx.shell != nullptr) close_permission_guide(*ctx.shell, back);
    return {};
  });
  registry.add("visualizer_layout", [this](CommandContext&) -> Result<bridge::VisualizerLayout> {
    return overlay_.visualizer_layout();
  });
  registry.add(
      "set_visualizer_hit_region",
      [this](CommandContext&, std::optional<bridge::VisualizerHitRegion> region) -> Result<void> {
        overlay_.set_visualizer_hit_region(region);
        return {};
      });
  registry.add("visualizer_notch_busy", [](CommandContext&, bool) -> Result<void> { return {}; });
  registry.add("set_visualizer_interactive",
               [this](CommandContext& ctx, bool interactive) -> Result<void> {
                 if (ctx.shell == nullptr)
                   return make_error(std::string(kVisualizerUnavailableText));
                 return overlay_.set_visualizer_interactive(*ctx.shell, interactive);
               });
}

void DesktopServices::register_display_free_commands() {
  bridge::CommandRegistry& registry = core_.commands;

  registry.add("open_settings_window", [this](CommandContext& ctx) -> Result<void> {
    if (ctx.shell != nullptr) open_settings_window(*ctx.shell);
    return {};
  });
  registry.add("resize_tray_popover",
               [this](CommandContext& ctx, double width, double height) -> Result<void> {
                 if (ctx.shell == nullptr) return make_error(std::string(kTrayPopoverMissingText));
                 return resize_tray_popover(*ctx.shell, width, height);
               });
  registry.add("sync_native_window_chrome",
               [this](CommandContext& ctx, std::string theme, double transparency) -> Result<void> {
                 if (ctx.shell != nullptr) {
                   sync_native_window_chrome(*ctx.shell, {std::move(theme), transparency});
                 }
                 return {};
               });
  registry.add("get_platform_info",
               [this](CommandContext&) -> Result<PlatformInfo> { return backends_.profile.info; });
  registry.add("get_platform_permissions_status", [this](CommandContext&) -> Task<Result<Rows>> {
    return probe_on_blocking_pool(&core_.runtime, backends_.audio_host, backends_.media_sessions,
                                  &backends_.profile, std::nullopt);
  });
  registry.add(
      "request_platform_permission", [this](CommandContext&, std::string id) -> Task<Result<Rows>> {
        return probe_on_blocking_pool(&core_.runtime, backends_.audio_host,
                                      backends_.media_sessions, &backends_.profile, std::move(id));
      });
  registry.add(
      "get_home_app_icon",
      [this](CommandContext&, std::string name) -> Task<Result<std::optional<std::string>>> {
        return home_icon_on_blocking_pool(&core_.runtime, this, std::move(name));
      });
}

}  // namespace sondrel::desktop
