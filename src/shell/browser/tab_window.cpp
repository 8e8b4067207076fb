#include "shell/browser/tab_window.hpp"

#include <algorithm>
#include <cmath>

namespace sondrel::shell::browser {

std::string window_closed_text(std::string_view label) {
  return "window `" + std::string(label) + "` is closed";
}

TabWindow::TabWindow(const WindowConfig& config, std::function<void(TabWindow&)> on_close)
    : label_(config.label), on_close_(std::move(on_close)) {
  record_.visible = config.visible;
  record_.focused = config.visible && config.focus && config.focusable;
  record_.always_on_top = config.always_on_top;
  record_.skip_taskbar = config.skip_taskbar;
  record_.title = config.title;
  // A tab reports the size its window would have at scale 1.
  record_.size = {static_cast<uint32_t>(std::lround(std::max(config.width, 0.0))),
                  static_cast<uint32_t>(std::lround(std::max(config.height, 0.0)))};
  record_.position = {static_cast<int32_t>(std::lround(config.x.value_or(0))),
                      static_cast<int32_t>(std::lround(config.y.value_or(0)))};
}

Result<void> TabWindow::change(const std::function<void(Record&)>& apply) {
  std::lock_guard lock(mutex_);
  if (record_.closed) return make_error(window_closed_text(label_));
  apply(record_);
  return {};
}

template <typename T>
Result<T> TabWindow::read(T Record::*field) const {
  std::lock_guard lock(mutex_);
  if (record_.closed) return make_error(window_closed_text(label_));
  return record_.*field;
}

Result<void> TabWindow::show() {
  return change([](Record& r) { r.visible = true; });
}

Result<void> TabWindow::hide() {
  return change([](Record& r) {
    r.visible = false;
    r.focused = false;
  });
}

Result<void> TabWindow::set_focus() {
  return change([](Record& r) { r.focused = true; });
}

Result<void> TabWindow::unminimize() {
  return change([](Record& r) { r.minimized = false; });
}

Result<void> TabWindow::close() {
  {
    std::lock_guard lock(mutex_);
    if (record_.closed) return make_error(window_closed_text(label_));
    record_.closed = true;
  }
  if (on_close_) on_close_(*this);
  return {};
}

bool TabWindow::is_closed() const {
  std::lock_guard lock(mutex_);
  return record_.closed;
}

Result<bool> TabWindow::is_visible() { return read(&Record::visible); }
Result<bool> TabWindow::is_minimized() { return read(&Record::minimized); }
Result<bool> TabWindow::is_focused() { return read(&Record::focused); }
Result<PhysicalPosition> TabWindow::outer_position() { return read(&Record::position); }
Result<PhysicalSize> TabWindow::outer_size() { return read(&Record::size); }

Result<double> TabWindow::scale_factor() {
  SONDREL_TRY(read(&Record::closed));
  return 1.0;
}

Result<void> TabWindow::set_position(PhysicalPosition position) {
  return change([position](Record& r) { r.position = position; });
}

Result<void> TabWindow::set_size(PhysicalSize size) {
  return change([size](Record& r) { r.size = size; });
}

Result<void> TabWindow::set_always_on_top(bool on) {
  return change([on](Record& r) { r.always_on_top = on; });
}

Result<void> TabWindow::set_ignore_cursor_events(bool ignore) {
  return change([ignore](Record& r) { r.ignore_cursor_events = ignore; });
}

Result<void> TabWindow::set_skip_taskbar(bool skip) {
  return change([skip](Record& r) { r.skip_taskbar = skip; });
}

Result<void> TabWindow::set_title(std::string title) {
  return change([title = std::move(title)](Record& r) { r.title = title; });
}

}  // namespace sondrel::shell::browser
