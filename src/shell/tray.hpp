#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/shell.hpp"
#include "shell/tray_image.hpp"

namespace sondrel::shell {

struct TrayMenuItem {
  std::string label;
  std::function<void()> activate;  // called on the UI thread
};

// The application's icon in the notification area. The operations may be called from any thread;
// the backend carries them out on the UI thread.
class Tray {
 public:
  virtual ~Tray() = default;

  virtual Result<void> set_icon(const TrayImage& image) = 0;
  virtual Result<void> set_tooltip(std::string text) = 0;
  // Replaces the icon's menu; an empty list leaves the icon without one.
  virtual Result<void> set_menu(std::vector<TrayMenuItem> items) = 0;
  // The icon's rectangle on screen, once the tray has reported one. A status-notifier item never
  // does: its host draws it where it likes.
  virtual std::optional<PhysicalRect> icon_rect() = 0;
};

}  // namespace sondrel::shell
