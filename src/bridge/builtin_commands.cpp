#include "bridge/builtin_commands.hpp"

#include "bridge/payloads.hpp"

namespace sondrel::bridge {

void register_builtin_commands(CommandRegistry& registry) {
  registry.add("system_settings_open", [](CommandContext&) -> Result<bool> { return false; });
  registry.add("speed_test_vpn_active", [](CommandContext&) -> Result<bool> { return false; });
  registry.add(
      "set_visualizer_glass_regions",
      [](CommandContext&, std::vector<VisualizerGlassRegion>) -> Result<bool> { return false; });
  registry.add("meeting_system_audio_status",
               [](CommandContext&) -> Result<std::string> { return std::string("granted"); });
}

}  // namespace sondrel::bridge
