#include "bridge/builtin_commands.hpp"

#include "bridge/payloads.hpp"

namespace sondrel::bridge {

PlatformInfo linux_platform_info() {
  PlatformInfo info;
  info.platform = "linux";
  info.display_name = "Linux";
  info.default_hotkeys = {"Control+Alt+Space", "Control+Alt+Shift+Space", "Control+Shift+Space"};
  // The X11 hook sees every key, the clipboard carries HTML and RTF, MPRIS pauses media, and
  // the main window can leave the taskbar; there is no Fn key to watch.
  info.capabilities.advanced_hotkeys = true;
  info.capabilities.fn_hotkey = false;
  info.capabilities.rich_clipboard = true;
  info.capabilities.media_control = true;
  info.capabilities.taskbar_visibility = true;
  return info;
}

void register_builtin_commands(CommandRegistry& registry) {
  registry.add("get_platform_info",
               [](CommandContext&) -> Result<PlatformInfo> { return linux_platform_info(); });
  // The native frames have no acrylic or mica to set here; the theme is accepted and the call
  // succeeds, as the page expects.
  registry.add("sync_native_window_chrome",
               [](CommandContext&, std::string, double) -> Result<void> { return {}; });
  registry.add("system_settings_open", [](CommandContext&) -> Result<bool> { return false; });
  registry.add("speed_test_vpn_active", [](CommandContext&) -> Result<bool> { return false; });
  registry.add("set_visualizer_glass_regions",
               [](CommandContext&, std::vector<VisualizerGlassRegion>) -> Result<bool> {
                 return false;
               });
  registry.add("meeting_system_audio_status",
               [](CommandContext&) -> Result<std::string> { return std::string("granted"); });
}

}  // namespace sondrel::bridge
