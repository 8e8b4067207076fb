#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/desktop_windows.hpp"

typedef struct _XDisplay Display;

namespace sondrel::platform::linux_desktop {

// The top-level windows of an X11 desktop: the window manager's _NET_CLIENT_LIST (without one,
// the root's children resolved to their WM_STATE clients), each client's process from the
// X-Resource extension, and pictures through XComposite, so that covered parts come out as
// drawn. On a connection and a lock of its own; any thread. Every X error is trapped.
class X11DesktopWindows final : public DesktopWindows {
 public:
  // Errors: no display.
  static Result<std::unique_ptr<X11DesktopWindows>> open(const std::string& display_name = {});
  ~X11DesktopWindows() override;

  Result<std::vector<TopLevelWindow>> list_windows() override;
  std::optional<TopLevelWindow> describe_window(WindowId window) override;
  // The first capture of a window redirects it off-screen (automatic mode, so the server still
  // draws it on screen), until it is gone or the backend closes.
  std::optional<BgraImage> capture_window(WindowId window, uint32_t max_width) override;

 private:
  struct SharedBand;

  explicit X11DesktopWindows(Display* display);
  std::optional<TopLevelWindow> describe_locked(unsigned long window);

  std::mutex mutex_;  // guards the connection and the members below
  Display* const display_;
  const bool composite_;
  const bool shm_;
  std::set<unsigned long> redirected_;
  // The last capture's shared memory, kept for the next one of the same size: a fresh segment
  // costs its mapping and a page fault on every page read, each time.
  std::unique_ptr<SharedBand> band_;
};

}  // namespace sondrel::platform::linux_desktop
