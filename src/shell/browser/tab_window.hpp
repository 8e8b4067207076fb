#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "shell/shell.hpp"

namespace sondrel::shell::browser {

// A window that is a browser tab. The shell cannot move, size or show a tab, so every operation
// only records what was asked and the queries answer from that record. Thread-safe.
class TabWindow : public Window {
 public:
  // `on_close` runs once, on the first close(), outside the window's lock.
  TabWindow(const WindowConfig& config, std::function<void(TabWindow&)> on_close);

  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> unminimize() override;
  Result<void> close() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<bool> is_focused() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<double> scale_factor() override;
  Result<void> set_position(PhysicalPosition position) override;
  Result<void> set_size(PhysicalSize size) override;
  Result<void> set_always_on_top(bool on) override;
  Result<void> set_ignore_cursor_events(bool ignore) override;
  Result<void> set_skip_taskbar(bool skip) override;
  Result<void> set_title(std::string title) override;

  bool is_closed() const;

 private:
  struct Record {
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    bool always_on_top = false;
    bool ignore_cursor_events = false;
    bool skip_taskbar = false;
    std::string title;
    PhysicalPosition position;
    PhysicalSize size;
    bool closed = false;
  };

  Result<void> change(const std::function<void(Record&)>& apply);
  template <typename T>
  Result<T> read(T Record::*field) const;

  const std::string label_;
  const std::function<void(TabWindow&)> on_close_;
  mutable std::mutex mutex_;
  Record record_;  // guarded by mutex_
};

// The error of an operation on a tab that was closed.
std::string window_closed_text(std::string_view label);

}  // namespace sondrel::shell::browser
