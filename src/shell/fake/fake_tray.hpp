#pragma once

#include <mutex>

#include "shell/tray.hpp"

namespace sondrel::shell::fake {

// A tray that keeps what it was given; a test picks menu items and reports the icon's rectangle.
class FakeTray : public Tray {
 public:
  Result<void> set_icon(const TrayImage& image) override;
  Result<void> set_tooltip(std::string text) override;
  Result<void> set_menu(std::vector<TrayMenuItem> items) override;
  std::optional<PhysicalRect> icon_rect() override;

  std::vector<TrayImage> icons() const;  // every icon set, in order
  std::vector<std::string> menu_labels() const;
  // Runs the item labelled `label`, as a pick in the menu would; false when there is none.
  bool activate(const std::string& label);
  void set_icon_rect(std::optional<PhysicalRect> rect);
  void fail_set_icon(bool fail);

 private:
  mutable std::mutex mutex_;
  std::vector<TrayImage> icons_;
  std::string tooltip_;
  std::vector<TrayMenuItem> menu_;
  std::optional<PhysicalRect> rect_;
  bool fail_set_icon_ = false;
};

}  // namespace sondrel::shell::fake
