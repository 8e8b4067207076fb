#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/clipboard.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/foreground_window.hpp"
#include "platform/key_injection.hpp"
#include "platform/monitors.hpp"
#include "platform/selection_reader.hpp"

// What the application runs on where a desktop service cannot be opened (no X display, say):
// every operation fails or reports nothing, so that a dictation ends with its text kept for
// copying rather than pasted somewhere unknown.
namespace sondrel::platform {

inline constexpr std::string_view kNoClipboardError = "no clipboard on this desktop";
inline constexpr std::string_view kNoFocusedElementError = "no focused element on this desktop";

class UnavailableClipboard final : public Clipboard {
 public:
  Result<ClipboardContents> read() override;
  Result<void> write(const ClipboardContents& contents) override;
  Result<SavedClipboard> save_all(size_t byte_limit) override;
  Result<void> restore_all(const SavedClipboard& saved) override;
  uint32_t sequence_number() override { return 0; }
};

// Sends nothing; no key is ever down.
class UnavailableKeyInjector final : public KeyInjector {
 public:
  bool is_key_down(uint16_t) override { return false; }
  size_t send_input(std::span<const KeyInput>) override { return 0; }
};

// No foreground window: the unknown application, on no monitor.
class UnavailableForegroundWindow final : public ForegroundWindow {
 public:
  ForegroundApp foreground_window_app() override;
  std::optional<MonitorBounds> foreground_monitor_bounds() override { return std::nullopt; }
  Result<bool> focused_element_is_editable() override;
};

// No selection apart from the clipboard.
class UnavailableSelectionReader final : public SelectionReader {
 public:
  std::optional<std::string> focused_selection_text() override { return std::nullopt; }
};

// No monitors to place windows on.
class UnavailableMonitors final : public Monitors {
 public:
  std::vector<Monitor> monitors() override { return {}; }
  std::optional<Monitor> primary_monitor() override { return std::nullopt; }
  std::optional<Monitor> monitor_of_window(WindowId) override { return std::nullopt; }
};

// No display: no window is ever found.
class UnavailableDesktopWindows final : public DesktopWindows {
 public:
  Result<std::vector<TopLevelWindow>> list_windows() override {
    return std::vector<TopLevelWindow>{};
  }
  std::optional<TopLevelWindow> describe_window(WindowId) override { return std::nullopt; }
  std::optional<BgraImage> capture_window(WindowId, uint32_t) override { return std::nullopt; }
};

}  // namespace sondrel::platform
