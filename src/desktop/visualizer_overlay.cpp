#include "desktop/visualizer_overlay.hpp"

#include <pthread.h>

#include <cmath>

#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "shell/overlay_placement.hpp"

namespace sondrel::desktop {
namespace {

constexpr auto kHoverInterval = std::chrono::milliseconds(8);

bool layouts_differ(const bridge::VisualizerLayout& a, const bridge::VisualizerLayout& b) {
  // Written with == so that a NaN never compares equal.
  return a.notch != b.notch || !(a.notch_width == b.notch_width) ||
         !(a.bar_height == b.bar_height) || a.top_taken != b.top_taken;
}

template <typename T>
std::optional<T> value_of(Result<T> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace

VisualizerOverlay::VisualizerOverlay(std::atomic<bool>& notch_mode,
                                     platform::ForegroundWindow& foreground, Clock& clock)
    : notch_mode_(notch_mode),
      foreground_(foreground),
      clock_(clock),
      ui_guard_(std::make_shared<UiTaskGuard>()) {
  ui_guard_->overlay = this;
}

VisualizerOverlay::~VisualizerOverlay() {
  stopping_ = true;
  interactive_ = false;
  {
    std::lock_guard lock(thread_mutex_);
    if (hover_thread_.joinable()) hover_thread_.join();
  }
  std::lock_guard lock(ui_guard_->mutex);
  ui_guard_->overlay = nullptr;
}

void VisualizerOverlay::post_to_overlay(shell::Shell& shell,
                                        std::function<void(VisualizerOverlay&)> task) {
  shell.post_to_ui([guard = ui_guard_, task = std::move(task)] {
    std::lock_guard lock(guard->mutex);
    if (guard->overlay != nullptr) task(*guard->overlay);
  });
}

void VisualizerOverlay::position_visualizer_window(shell::Shell& shell) {
  std::shared_ptr<shell::Window> window = shell.window(kVisualizerLabel);
  if (!window) return;
  if (notch_mode_.load()) {
    std::optional<platform::MonitorBounds> bounds = foreground_.foreground_monitor_bounds();
    if (!bounds) return;
    std::optional<uint32_t> width;
    if (auto size = window->outer_size()) width = size->width;
    const shell::PhysicalPosition target = shell::notch_overlay_position(bounds->bounds, width);
    Result<shell::PhysicalPosition> current = window->outer_position();
    if (!current || *current != target) (void)window->set_position(target);
    emit_visualizer_layout(shell, {.notch = true, .top_taken = bounds->covered});
    return;
  }
  emit_visualizer_layout(shell, {.notch = false, .top_taken = false});
  std::optional<platform::MonitorBounds> bounds = foreground_.foreground_monitor_bounds();
  if (!bounds) return;
  (void)window->set_position(
      shell::bottom_overlay_position(bounds->work_area, value_of(window->outer_size())));
}

void VisualizerOverlay::emit_visualizer_layout(shell::Shell& shell,
                                               const bridge::VisualizerLayout& layout) {
  bool changed = false;
  {
    std::lock_guard lock(layout_mutex_);
    changed = layouts_differ(layout_, layout);
    layout_ = layout;
  }
  if (changed)
    (void)shell.emit_to(kVisualizerLabel, kVisualizerLayoutEvent, write_json_text(layout));
}

bridge::VisualizerLayout VisualizerOverlay::visualizer_layout() const {
  std::lock_guard lock(layout_mutex_);
  return layout_;
}

Result<void> VisualizerOverlay::set_visualizer_interactive(shell::Shell& shell, bool interactive) {
  std::shared_ptr<shell::Window> window = shell.window(kVisualizerLabel);
  if (!window) return make_error(std::string(kVisualizerUnavailableText));
  interactive_ = interactive;
  if (interactive) {
    start_visualizer_hover_watch(shell);
    update_visualizer_click_through(shell);
  } else {
    set_visualizer_hit_region(std::nullopt);
    if (Result<void> ignored = window->set_ignore_cursor_events(true); !ignored) {
      return make_error("set_ignore_cursor_events failed: " + ignored.error().message);
    }
    ignoring_cursor_ = true;
  }
  std::function<void(bool)> handler;
  {
    std::lock_guard lock(thread_mutex_);
    handler = on_interactive_changed_;
  }
  if (handler) handler(interactive);
  return {};
}

void VisualizerOverlay::set_visualizer_hit_region(
    std::optional<bridge::VisualizerHitRegion> region) {
  std::lock_guard lock(region_mutex_);
  region_ = region;
}

std::optional<bridge::VisualizerHitRegion> VisualizerOverlay::visualizer_hit_region() const {
  std::lock_guard lock(region_mutex_);
  return region_;
}

void VisualizerOverlay::update_visualizer_click_through(shell::Shell& shell) {
  std::shared_ptr<shell::Window> window = shell.window(kVisualizerLabel);
  if (!window) return;
  std::optional<shell::HitRegion> region;
  if (auto stored = visualizer_hit_region()) {
    region = shell::HitRegion{stored->x, stored->y, stored->width, stored->height};
  }
  std::optional<shell::CursorPosition> cursor;
  if (auto position = shell.cursor_position()) {
    cursor = shell::CursorPosition{position->first, position->second};
  }
  const bool ignore = shell::overlay_ignores_cursor(
      region, cursor, value_of(window->inner_position()), value_of(window->scale_factor()));
  if (ignoring_cursor_.exchange(ignore) != ignore) (void)window->set_ignore_cursor_events(ignore);
}

void VisualizerOverlay::start_visualizer_hover_watch(shell::Shell& shell) {
  if (hover_watch_running_.exchange(true)) return;
  std::lock_guard lock(thread_mutex_);
  // The previous thread has cleared the flag, so it is ending or gone.
  if (hover_thread_.joinable()) hover_thread_.join();
  hover_thread_ = std::thread([this, &shell] {
    pthread_setname_np(pthread_self(), "overlay-hover");
    hover_loop(shell);
  });
}

void VisualizerOverlay::hover_loop(shell::Shell& shell) {
  for (;;) {
    while (interactive_.load()) {
      post_to_overlay(shell, [&shell](VisualizerOverlay& self) {
        self.update_visualizer_click_through(shell);
      });
      clock_.block_for(kHoverInterval);
    }
    if (!stopping_.load()) {
      post_to_overlay(shell, [&shell](VisualizerOverlay& self) {
        if (auto window = shell.window(kVisualizerLabel)) {
          (void)window->set_ignore_cursor_events(true);
        }
        self.ignoring_cursor_ = true;
      });
    }
    hover_watch_running_ = false;
    // Interactive again while this loop was ending: it carries on as the one hover thread.
    if (stopping_.load() || !interactive_.load() || hover_watch_running_.exchange(true)) return;
  }
}

void VisualizerOverlay::rebuild_visualizer_window(
    shell::Shell& shell, const std::optional<shell::WindowConfig>& config) {
  std::shared_ptr<shell::Window> window = shell.window(kVisualizerLabel);
  if (window) {
    // A page that stopped drawing over the sleep comes back fresh; the window itself stays.
    if (Result<void> reloaded = window->reload_page(); !reloaded) {
      log_failure("Wake", "Failed to reload visualizer webview: " + reloaded.error().message);
    }
  } else {
    if (!config) {
      log_failure("Wake", "Visualizer window config is missing.");
      return;
    }
    Result<std::shared_ptr<shell::Window>> created = shell.create_window(*config);
    if (!created) {
      log_failure("Wake", "Failed to recreate visualizer webview: " + created.error().message);
      return;
    }
    log_info("Wake", "Recreated missing visualizer webview.");
    window = *created;
  }
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_always_on_top(true);
  (void)window->set_ignore_cursor_events(true);
  ignoring_cursor_ = true;
  position_visualizer_window(shell);
}

void VisualizerOverlay::on_interactive_changed(std::function<void(bool)> handler) {
  std::lock_guard lock(thread_mutex_);
  on_interactive_changed_ = std::move(handler);
}

}  // namespace sondrel::desktop
