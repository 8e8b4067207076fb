#include "platform/fake/fake_desktop_windows.hpp"

namespace sondrel::platform::fake {

Result<std::vector<TopLevelWindow>> FakeDesktopWindows::list_windows() {
  std::lock_guard lock(mutex_);
  if (listing_error_) return make_error(*listing_error_);
  return windows_;
}

std::optional<TopLevelWindow> FakeDesktopWindows::describe_window(WindowId window) {
  std::lock_guard lock(mutex_);
  for (const TopLevelWindow& listed : windows_) {
    if (listed.id == window) return listed;
  }
  return std::nullopt;
}

std::optional<BgraImage> FakeDesktopWindows::capture_window(WindowId window, uint32_t max_width) {
  std::lock_guard lock(mutex_);
  ++captures_;
  for (const TopLevelWindow& listed : windows_) {
    if (listed.id != window) continue;
    if (listed.minimized) return std::nullopt;
    auto picture = pictures_.find(window);
    if (picture == pictures_.end()) return std::nullopt;
    return shrink_by_sampling(picture->second, max_width);
  }
  return std::nullopt;
}

void FakeDesktopWindows::set_windows(std::vector<TopLevelWindow> windows) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
}

void FakeDesktopWindows::set_picture(WindowId window, BgraImage image) {
  std::lock_guard lock(mutex_);
  pictures_[window] = std::move(image);
}

void FakeDesktopWindows::fail_listing(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  listing_error_ = std::move(error);
}

int FakeDesktopWindows::captures() const {
  std::lock_guard lock(mutex_);
  return captures_;
}

}  // namespace sondrel::platform::fake
