#include "screen_hints/meeting_window.hpp"

#include <array>

#include "base/text.hpp"

namespace sondrel::screen_hints {
namespace {

// One row per product: the Windows image names, and the Linux executables of the same clients
// (the Windows name without ".exe", and what the Linux packages run: zoom's /opt/zoom/zoom,
// teams-for-linux, Debian's chromium and firefox-esr, vivaldi-bin...).
struct AppRow {
  MeetingApp app;
  std::initializer_list<std::string_view> process_names;
};

const std::array<AppRow, 4> kProcessTable = {{
    {MeetingApp::zoom, {"zoom.exe", "zoom"}},
    {MeetingApp::teams, {"teams.exe", "ms-teams.exe", "teams", "ms-teams", "teams-for-linux"}},
    {MeetingApp::webex,
     {"webex.exe", "atmgr.exe", "ciscocollabhost.exe", "webex", "atmgr", "ciscocollabhost"}},
    {MeetingApp::google_meet, {"chrome.exe",    "msedge.exe",  "firefox.exe",   "brave.exe",
                               "opera.exe",     "vivaldi.exe", "arc.exe",       "chrome",
                               "msedge",        "firefox",     "brave",         "opera",
                               "vivaldi",       "arc",         "chromium",      "chromium-browser",
                               "firefox-esr",   "firefox-bin", "brave-browser", "vivaldi-bin",
                               "microsoft-edge"}},
}};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool title_holds(MeetingApp app, std::string_view title) {
  switch (app) {
    case MeetingApp::zoom:
      return contains(title, "zoom meeting") || contains(title, "zoom webinar");
    case MeetingApp::teams:
      return contains(title, "meeting") || contains(title, "call") || contains(title, "huddle");
    case MeetingApp::webex:
      return contains(title, "meeting") || contains(title, "webex") ||
             contains(title, "personal room");
    case MeetingApp::google_meet:
      return title.starts_with("meet -") || title.starts_with("meet \u2013") ||
             title.starts_with("meet:") || contains(title, "google meet");
  }
  return false;
}

}  // namespace

std::string_view display_name(MeetingApp app) {
  switch (app) {
    case MeetingApp::zoom:
      return "Zoom";
    case MeetingApp::google_meet:
      return "Google Meet";
    case MeetingApp::teams:
      return "Teams";
    case MeetingApp::webex:
      return "Webex";
  }
  return "Zoom";
}

std::optional<MeetingApp> classify_meeting_window(std::string_view process_name,
                                                  std::string_view title) {
  const std::string name = to_lowercase(process_name);
  const std::string lower_title = to_lowercase(title);
  for (const AppRow& row : kProcessTable) {
    for (std::string_view listed : row.process_names) {
      if (listed != name) continue;
      if (title_holds(row.app, lower_title)) return row.app;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> process_image_name(const platform::TopLevelWindow& window) {
  if (!window.executable_path) return std::nullopt;
  const std::string& path = *window.executable_path;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<MeetingWindow> meeting_window_candidate(const platform::TopLevelWindow& window) {
  std::optional<std::string> name = process_image_name(window);
  if (!name) return std::nullopt;
  std::optional<MeetingApp> app = classify_meeting_window(*name, window.title);
  if (!app) return std::nullopt;
  int64_t area = 0;
  if (window.bounds) {
    area = static_cast<int64_t>(window.bounds->width()) *
           static_cast<int64_t>(window.bounds->height());
  }
  return MeetingWindow{.title = window.title, .hwnd = window.id, .app = *app, .area = area};
}

std::optional<MeetingWindow> find_meeting_window(platform::DesktopWindows& windows) {
  Result<std::vector<platform::TopLevelWindow>> listed = windows.list_windows();
  if (!listed) return std::nullopt;
  std::optional<MeetingWindow> best;
  for (const platform::TopLevelWindow& window : *listed) {
    if (!window.visible || window.minimized) continue;
    std::optional<MeetingWindow> candidate = meeting_window_candidate(window);
    if (candidate && (!best || candidate->area >= best->area)) best = std::move(candidate);
  }
  return best;
}

std::optional<MeetingApp> detect_meeting_app(platform::DesktopWindows& windows) {
  std::optional<MeetingWindow> found = find_meeting_window(windows);
  if (!found) return std::nullopt;
  return found->app;
}

}  // namespace sondrel::screen_hints
