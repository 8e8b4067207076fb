#include "screen_hints/screen_hints_commands.hpp"

#include <optional>
#include <string>

#include "screen_hints/meeting_window.hpp"

namespace sondrel::screen_hints {

void register_screen_hints_commands(bridge::CommandRegistry& registry,
                                    platform::DesktopWindows& windows) {
  registry.add("meeting_screen_hints_app",
               [&windows](bridge::CommandContext&) -> Result<std::optional<std::string>> {
                 std::optional<MeetingApp> app = detect_meeting_app(windows);
                 if (!app) return std::optional<std::string>{};
                 return std::optional<std::string>(std::string(display_name(*app)));
               });
}

}  // namespace sondrel::screen_hints
