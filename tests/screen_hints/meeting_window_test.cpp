#include "screen_hints/meeting_window.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_desktop_windows.hpp"

namespace sondrel::screen_hints {
namespace {

TEST(ClassifyMeetingWindow, ProcessNamesAndTitles) {
  struct Case {
    const char* process;
    const char* title;
    std::optional<MeetingApp> app;
  };
  const std::vector<Case> cases = {
      {"Zoom.exe", "Zoom Meeting", MeetingApp::zoom},
      {"zoom", "Zoom Webinar", MeetingApp::zoom},
      {"Zoom.exe", "Zoom Workplace", std::nullopt},
      {"ZoomLauncher", "Zoom Meeting", std::nullopt},  // a launcher is not the client
      {"chrome.exe", "Meet - abc-defg-hij - Google Chrome", MeetingApp::google_meet},
      {"chromium", "Meet \u2013 abc-defg-hij", MeetingApp::google_meet},
      {"firefox-esr", "MEET: Weekly sync", MeetingApp::google_meet},
      {"firefox", "Calendar - Google Meet support", MeetingApp::google_meet},
      {"chrome", "Meeting notes", std::nullopt},
      {"vivaldi-bin", "Meet\u2013abc", std::nullopt},  // the en dash comes after a blank
      {"ms-teams.exe", "Chat | Microsoft Teams", std::nullopt},
      {"ms-teams.exe", "Call with Jane | Microsoft Teams", MeetingApp::teams},
      {"teams-for-linux", "Weekly huddle", MeetingApp::teams},
      {"atmgr.exe", "Personal Room of Jane", MeetingApp::webex},
      {"CiscoCollabHost", "Webex", MeetingApp::webex},
      {"gedit", "Zoom Meeting", std::nullopt},
      // Full lower-casing: the capital I with a dot becomes "i" + U+0307, no longer "meeting".
      {"ms-teams", "\u0130nternal meeting", MeetingApp::teams},
      {"ms-teams", "MEET\u0130NG", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_meeting_window(c.process, c.title), c.app) << c.process << " " << c.title;
  }
}

platform::TopLevelWindow window(platform::WindowId id, const char* exe, const char* title, int w,
                                int h) {
  return {.id = id,
          .title = title,
          .process_id = 100,
          .executable_path = std::string(exe),
          .bounds = platform::Rect{0, 0, w, h},
          .visible = true,
          .minimized = false};
}

TEST(FindMeetingWindow, LargestVisibleWindowLaterWinsTies) {
  platform::fake::FakeDesktopWindows windows;
  EXPECT_EQ(find_meeting_window(windows), std::nullopt);
  EXPECT_EQ(detect_meeting_app(windows), std::nullopt);

  auto small = window(1, "/opt/zoom/zoom", "Zoom Meeting", 300, 200);
  auto large = window(2, "/opt/zoom/zoom", "Zoom Meeting", 1280, 720);
  auto hidden = window(3, "/opt/zoom/zoom", "Zoom Meeting", 1920, 1080);
  hidden.visible = false;
  auto minimised = window(4, "/opt/zoom/zoom", "Zoom Meeting", 1920, 1080);
  minimised.minimized = true;
  auto unknown_process = window(5, "", "Zoom Meeting", 1920, 1080);
  unknown_process.executable_path.reset();
  windows.set_windows({small, large, hidden, minimised, unknown_process});
  std::optional<MeetingWindow> found = find_meeting_window(windows);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->hwnd, 2u);
  EXPECT_EQ(found->area, 1280 * 720);
  EXPECT_EQ(found->title, "Zoom Meeting");

  auto same_size = window(6, "/usr/lib/chromium/chromium", "Meet - abc", 1280, 720);
  windows.set_windows({large, same_size});
  EXPECT_EQ(find_meeting_window(windows)->hwnd, 6u);
  EXPECT_EQ(detect_meeting_app(windows), MeetingApp::google_meet);
  windows.set_windows({same_size, large});
  EXPECT_EQ(find_meeting_window(windows)->hwnd, 2u);

  auto no_size = window(7, "/opt/zoom/zoom", "Zoom Meeting", 0, 0);
  no_size.bounds.reset();
  windows.set_windows({no_size});
  EXPECT_EQ(find_meeting_window(windows)->area, 0);

  windows.fail_listing("no display");
  EXPECT_EQ(find_meeting_window(windows), std::nullopt);
}

}  // namespace
}  // namespace sondrel::screen_hints
