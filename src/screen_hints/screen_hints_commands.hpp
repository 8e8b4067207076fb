#pragma once

#include "bridge/dispatcher.hpp"
#include "platform/desktop_windows.hpp"

namespace sondrel::screen_hints {

// "meeting_screen_hints_app": the display name of the meeting app on screen, or null; never an
// error. `windows` outlives the registry.
void register_screen_hints_commands(bridge::CommandRegistry& registry,
                                    platform::DesktopWindows& windows);

}  // namespace sondrel::screen_hints
