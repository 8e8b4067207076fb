#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foreground_window.hpp"

namespace sondrel::hotkeys {

// The application the user dictates into.
struct ForegroundAppName {
  std::string display_name;  // trimmed; "Unknown App" when there is none
  // The web application a browser window's title names ("Gmail"), else the display name. The
  // rest of the system uses this one.
  std::string target_name;

  friend bool operator==(const ForegroundAppName&, const ForegroundAppName&) = default;
};

// Whether the application is a web browser, by its display name or its process name (the
// browsers' names on Windows and macOS, their bundle ids, and their Linux process names).
bool is_browser(std::string_view display_name, std::string_view process_name);

// The web application a browser title names, matched against its known title patterns in table
// order: the whole title, a leading pattern followed by " - " or " | ", or a trailing one after
// " - ", " – ", " — " or " | " (letter case ignored, ASCII only).
std::optional<std::string_view> web_app_for_title(std::string_view title);

ForegroundAppName foreground_app_name(const platform::ForegroundApp& app);
ForegroundAppName foreground_app_name(platform::ForegroundWindow& foreground);

// The one slot that keeps the name taken at the press for its session; a new session's name
// replaces the older one. Callable from any thread.
class SessionAppName {
 public:
  void set_session_app_name(uint64_t session_id, std::string name);
  // The kept name when it belongs to `session_id`.
  std::optional<std::string> session_app_name(uint64_t session_id) const;

 private:
  mutable std::mutex mutex_;
  uint64_t session_id_ = 0;          // guarded by mutex_
  std::optional<std::string> name_;  // guarded by mutex_
};

}  // namespace sondrel::hotkeys
