#include "shell/fake/fake_tray.hpp"

namespace sondrel::shell::fake {

Result<void> FakeTray::set_icon(const TrayImage& image) {
  std::lock_guard lock(mutex_);
  if (fail_set_icon_) return make_error("the tray refused the icon");
  icons_.push_back(image);
  return {};
}

Result<void> FakeTray::set_tooltip(std::string text) {
  std::lock_guard lock(mutex_);
  tooltip_ = std::move(text);
  return {};
}

Result<void> FakeTray::set_menu(std::vector<TrayMenuItem> items) {
  std::lock_guard lock(mutex_);
  menu_ = std::move(items);
  return {};
}

std::optional<PhysicalRect> FakeTray::icon_rect() {
  std::lock_guard lock(mutex_);
  return rect_;
}

std::vector<TrayImage> FakeTray::icons() const {
  std::lock_guard lock(mutex_);
  return icons_;
}

std::vector<std::string> FakeTray::menu_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const TrayMenuItem& item : menu_) labels.push_back(item.label);
  return labels;
}

bool FakeTray::activate(const std::string& label) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    for (const TrayMenuItem& item : menu_) {
      if (item.label == label) action = item.activate;
    }
  }
  if (!action) return false;
  action();
  return true;
}

void FakeTray::set_icon_rect(std::optional<PhysicalRect> rect) {
  std::lock_guard lock(mutex_);
  rect_ = rect;
}

void FakeTray::fail_set_icon(bool fail) {
  std::lock_guard lock(mutex_);
  fail_set_icon_ = fail;
}

}  // namespace sondrel::shell::fake
