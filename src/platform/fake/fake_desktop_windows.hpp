#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_windows.hpp"

namespace sondrel::platform::fake {

// Windows and their pictures as the test lays them out.
class FakeDesktopWindows : public DesktopWindows {
 public:
  Result<std::vector<TopLevelWindow>> list_windows() override;
  std::optional<TopLevelWindow> describe_window(WindowId window) override;
  // None when the window is not listed, is minimised, or has no picture set.
  std::optional<BgraImage> capture_window(WindowId window, uint32_t max_width) override;

  // Replaces the whole list, in enumeration order.
  void set_windows(std::vector<TopLevelWindow> windows);
  void set_picture(WindowId window, BgraImage image);
  void fail_listing(std::optional<std::string> error);

  int captures() const;

 private:
  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::vector<TopLevelWindow> windows_;
  std::map<WindowId, BgraImage> pictures_;
  std::optional<std::string> listing_error_;
  int captures_ = 0;
};

}  // namespace sondrel::platform::fake
