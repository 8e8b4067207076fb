#pragma once

#include "bridge/dispatcher.hpp"

namespace sondrel::bridge {

// The commands the bridge answers itself: "system_settings_open" and "speed_test_vpn_active"
// reply false, "set_visualizer_glass_regions" reads its regions and replies false (no native
// glass is drawn), "meeting_system_audio_status" replies "granted".
void register_builtin_commands(CommandRegistry& registry);

}  // namespace sondrel::bridge
