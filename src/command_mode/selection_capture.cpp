#include "command_mode/selection_capture.hpp"

#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"

namespace sondrel::command_mode {
namespace {

bool is_blank(std::string_view text) { return trim(text).empty(); }

// A terminal's selection is read where the terminal keeps it: Ctrl+C there would interrupt the
// running program (and Ctrl+Shift+C does the same in xterm and rxvt).
std::optional<CapturedSelection> capture_terminal_selection(
    platform::SelectionReader& terminal_selection) {
  std::optional<std::string> text = terminal_selection.focused_selection_text();
  if (!text || is_blank(*text)) return std::nullopt;
  return CapturedSelection{.text = std::move(*text), .snapshot = std::nullopt};
}

}  // namespace

std::optional<CapturedSelection> capture_selection(const SelectionCaptureServices& services) {
  if (services.foreground_window.foreground_window_app().terminal) {
    return capture_terminal_selection(services.terminal_selection);
  }

  platform::Clipboard& clipboard = services.clipboard;
  // Without the whole of the user's clipboard in hand, every write-back later would empty or cut
  // it: better no selection than a lost clipboard.
  rich_clipboard::ClipboardSnapshot snapshot = rich_clipboard::read_clipboard_snapshot(clipboard);
  if (!snapshot.taken() || snapshot.saved->left_out > 0) return std::nullopt;
  auto give_back = [&] { (void)rich_clipboard::write_clipboard_snapshot(clipboard, snapshot); };

  if (!rich_clipboard::write_clipboard_text(clipboard, kSelectionSentinel)) {
    // The failed write may already have emptied the clipboard.
    give_back();
    return std::nullopt;
  }
  // Taken after the sentinel's write, which it therefore already counts.
  const uint32_t sentinel_sequence = clipboard.sequence_number();

  auto sent = platform::send_ctrl_shortcut(services.key_injector, kVirtualKeyC);
  if (!sent) {
    log_failure("CommandMode", "Copy injection failed: " + sent.error().message);
    give_back();
    return std::nullopt;
  }

  Clock& clock = services.clock;
  const Clock::SteadyTime deadline = clock.steady_now() + kCopyWait;
  while (clock.steady_now() < deadline && clipboard.sequence_number() == sentinel_sequence) {
    clock.block_for(kCopyPoll);
  }

  // Read however the wait ended: a copy that landed just after the deadline still counts.
  auto contents = clipboard.read();
  if (!contents || !contents->text || *contents->text == kSelectionSentinel ||
      is_blank(*contents->text)) {
    give_back();
    return std::nullopt;
  }
  snapshot.held_at_sequence = clipboard.sequence_number();
  return CapturedSelection{.text = std::move(*contents->text), .snapshot = std::move(snapshot)};
}

}  // namespace sondrel::command_mode
