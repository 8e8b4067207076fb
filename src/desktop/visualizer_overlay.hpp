#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "bridge/payloads.hpp"
#include "platform/foreground_window.hpp"
#include "shell/shell.hpp"

// The native side of the recording overlay, the window "visualizer": where it sits (at the top
// of the foreground window's monitor, or above the bottom of its work area), the layout the page
// follows, and click-through. By default the window ignores the mouse; while the page asks for
// interaction a hover watch lets the mouse through to the page only over its hit region.
namespace sondrel::desktop {

inline constexpr std::string_view kVisualizerLabel = "visualizer";
inline constexpr std::string_view kVisualizerLayoutEvent = "visualizer-layout";
inline constexpr std::string_view kVisualizerUnavailableText = "visualizer window not available";

class VisualizerOverlay {
 public:
  // `notch_mode` is the process-wide overlay mode (true: at the top); all three outlive this.
  VisualizerOverlay(std::atomic<bool>& notch_mode, platform::ForegroundWindow& foreground,
                    Clock& clock);
  // Ends interactive mode and waits for the hover thread.
  ~VisualizerOverlay();

  VisualizerOverlay(const VisualizerOverlay&) = delete;
  VisualizerOverlay& operator=(const VisualizerOverlay&) = delete;

  // Places the window for the current mode and sends the layout; any thread. Nothing happens
  // without the window, and in notch mode nothing without the foreground monitor either.
  void position_visualizer_window(shell::Shell& shell);
  // Stores the layout and emits "visualizer-layout" to the overlay alone when it changed.
  void emit_visualizer_layout(shell::Shell& shell, const bridge::VisualizerLayout& layout);
  // The layout last sent (all zero and false before the first placement).
  bridge::VisualizerLayout visualizer_layout() const;

  // Command body, UI thread. True starts the hover watch and runs one hit test; false forgets
  // the hit region and makes the whole window ignore the mouse. Errors: kVisualizerUnavailableText;
  // "set_ignore_cursor_events failed: {error}".
  Result<void> set_visualizer_interactive(shell::Shell& shell, bool interactive);
  bool interactive() const { return interactive_.load(); }

  // The interactive part of the page, in CSS pixels of the window's client area; none clears it.
  // The overlay page's command stores it here; any thread.
  void set_visualizer_hit_region(std::optional<bridge::VisualizerHitRegion> region);
  std::optional<bridge::VisualizerHitRegion> visualizer_hit_region() const;

  // One hit test: the window takes the mouse only while the pointer is over the region. UI
  // thread; asks the window to change only when the decision changes.
  void update_visualizer_click_through(shell::Shell& shell);

  // After the system wakes, UI thread: recreates a missing window from `config` (none: the
  // configuration has no overlay), then brings it back on top, click-through, and places it.
  void rebuild_visualizer_window(shell::Shell& shell,
                                 const std::optional<shell::WindowConfig>& config);

  // Told each time interactive mode turns on or off, so the keyboard hook arms the Escape key
  // that resets the overlay while it takes input. Set once at start-up.
  void on_interactive_changed(std::function<void(bool interactive)> handler);

 private:
  void start_visualizer_hover_watch(shell::Shell& shell);
  void hover_loop(shell::Shell& shell);

  std::atomic<bool>& notch_mode_;
  platform::ForegroundWindow& foreground_;
  Clock& clock_;

  mutable std::mutex layout_mutex_;  // guards layout_
  bridge::VisualizerLayout layout_;
  mutable std::mutex region_mutex_;  // guards region_
  std::optional<bridge::VisualizerHitRegion> region_;

  std::atomic<bool> interactive_{false};
  std::atomic<bool> hover_watch_running_{false};
  std::atomic<bool> ignoring_cursor_{true};
  std::atomic<bool> stopping_{false};

  // What the hover thread's UI tasks reach this overlay through: they may still be queued when
  // it is destroyed, and then find `overlay` null.
  struct UiTaskGuard {
    std::mutex mutex;  // held while a task runs, and while the destructor clears `overlay`
    VisualizerOverlay* overlay;
  };
  void post_to_overlay(shell::Shell& shell, std::function<void(VisualizerOverlay&)> task);
  std::shared_ptr<UiTaskGuard> ui_guard_;

  std::mutex thread_mutex_;  // guards hover_thread_ and on_interactive_changed_
  std::thread hover_thread_;
  std::function<void(bool)> on_interactive_changed_;
};

}  // namespace sondrel::desktop
