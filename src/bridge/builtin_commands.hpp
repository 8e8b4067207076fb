#pragma once

#include "bridge/dispatcher.hpp"
#include "bridge/payloads.hpp"

namespace sondrel::bridge {

// The commands the bridge answers itself: "system_settings_open" and "speed_test_vpn_active"
// reply false, "set_visualizer_glass_regions" reads its regions and replies false (no native
// glass is drawn), "meeting_system_audio_status" replies "granted", "get_platform_info" replies
// this platform's record, "sync_native_window_chrome" reads its theme and does nothing more.
void register_builtin_commands(CommandRegistry& registry);

// The record "get_platform_info" replies with.
PlatformInfo linux_platform_info();

}  // namespace sondrel::bridge
