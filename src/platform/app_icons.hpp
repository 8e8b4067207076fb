#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sondrel::platform {

// Application icons for the home screen. Blocking and possibly slow (it may walk every running
// process): callers run it on the blocking pool, never on the UI thread or an async worker.
class AppIcons {
 public:
  virtual ~AppIcons() = default;

  // The executable of the application named `app_name` (an executable's stem or an application's
  // readable name, compared without regard to ASCII case): first among the running processes,
  // then among the applications the system has registered. None when nothing matches.
  virtual std::optional<std::string> find_app_executable(std::string_view app_name) = 0;

  // The executable's icon, requested at `size_px` square, as PNG bytes (8-bit RGBA, not
  // interlaced, straight alpha). Its size is what the system delivered. None on any failure.
  virtual std::optional<std::vector<uint8_t>> icon_png(std::string_view executable_path,
                                                       uint32_t size_px) = 0;
};

}  // namespace sondrel::platform
