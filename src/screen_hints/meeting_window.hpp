#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_windows.hpp"

// Is a meeting of a known meeting application open on the screen, and in which window: the
// visible, unminimised top-level windows, recognised by their process's executable name and
// words in their title, the largest one winning.
namespace sondrel::screen_hints {

enum class MeetingApp : uint8_t { zoom = 0, google_meet = 1, teams = 2, webex = 3 };

// "Zoom", "Google Meet", "Teams" or "Webex": the name in events, replies and log lines.
std::string_view display_name(MeetingApp app);

struct MeetingWindow {
  std::string title;
  platform::WindowId hwnd = 0;
  MeetingApp app = MeetingApp::zoom;
  int64_t area = 0;  // width x height in pixels; 0 when the size cannot be read
  friend bool operator==(const MeetingWindow&, const MeetingWindow&) = default;
};

// The app whose meeting window this is, by the exact executable name (any case) and the title's
// words; none for any other window (a launcher, a chat window, an unknown program).
std::optional<MeetingApp> classify_meeting_window(std::string_view process_name,
                                                  std::string_view title);

// The executable's file name: the last component of its path; none when the path is unknown.
std::optional<std::string> process_image_name(const platform::TopLevelWindow& window);

// The window as a meeting window, or none.
std::optional<MeetingWindow> meeting_window_candidate(const platform::TopLevelWindow& window);

// The largest visible, unminimised meeting window (equal areas: the later in enumeration order);
// none when there is none or the windows cannot be listed.
std::optional<MeetingWindow> find_meeting_window(platform::DesktopWindows& windows);

std::optional<MeetingApp> detect_meeting_app(platform::DesktopWindows& windows);

}  // namespace sondrel::screen_hints
