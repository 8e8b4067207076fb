#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "platform/clipboard.hpp"
#include "platform/foreground_window.hpp"
#include "platform/key_injection.hpp"
#include "platform/selection_reader.hpp"
#include "rich_clipboard/clipboard_access.hpp"

// The text selected in the focused application, read at a hotkey press so that a spoken command
// can act on it. Outside terminals it is copied: a sentinel goes on the clipboard, Ctrl+C goes to
// the application, and whatever replaced the sentinel is the selection.
namespace sondrel::command_mode {

// Plain text no application copies by itself: still on the clipboard after Ctrl+C, it says that
// nothing was copied.
inline constexpr std::string_view kSelectionSentinel = "__LVVYBWK_OIH_XNEM_JIEVYCVP__";
inline constexpr uint16_t kVirtualKeyC = 0x43;
// How long the application gets to copy, and how often the clipboard is looked at meanwhile.
inline constexpr std::chrono::milliseconds kCopyWait{300};
inline constexpr std::chrono::milliseconds kCopyPoll{10};

// A selection that was captured.
struct CapturedSelection {
  // As the application gave it, not trimmed; never blank.
  std::string text;
  // The user's clipboard from before the capture, held at the sequence number the selection was
  // read at; whoever ends the session gives it back. None where the clipboard was not touched
  // (a terminal's selection).
  std::optional<rich_clipboard::ClipboardSnapshot> snapshot;
};

// What the capture works with; all outlive the call.
struct SelectionCaptureServices {
  platform::Clipboard& clipboard;
  platform::KeyInjector& key_injector;
  platform::ForegroundWindow& foreground_window;
  // Terminals' selection, read in place of a copy there.
  platform::SelectionReader& terminal_selection;
  Clock& clock;
};

// Captures the focused application's selection; none when nothing (or only white space) is
// selected, or when it cannot be captured without risking the user's clipboard. On none the
// clipboard holds the user's content again. Blocks for at most about kCopyWait plus the
// clipboard's own retries; runs on the thread that handles the hotkey press.
std::optional<CapturedSelection> capture_selection(const SelectionCaptureServices& services);

}  // namespace sondrel::command_mode
