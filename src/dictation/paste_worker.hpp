#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/sequence.hpp"
#include "platform/clipboard.hpp"
#include "platform/foreground_window.hpp"
#include "platform/key_injection.hpp"
#include "rich_clipboard/clipboard_access.hpp"
#include "rich_clipboard/rich_paste_payload.hpp"
#include "shell/shell.hpp"

namespace sondrel::dictation {

inline constexpr std::string_view kPasteInjectionFailedEvent = "paste-injection-failed";

// What pasting uses of the application. The pointers are never null and outlive the worker.
struct PasteServices {
  platform::Clipboard* clipboard = nullptr;
  platform::KeyInjector* key_injector = nullptr;
  platform::ForegroundWindow* foreground_window = nullptr;
  shell::Shell* shell = nullptr;
  Clock* clock = nullptr;
  // Marks a stage ("clipboard_write") on the timing record of the dictation being finished; may
  // be empty.
  std::function<void(std::string_view stage)> mark_dictation_stage;
};

// Emits "paste-injection-failed" {"reason": "send_input_failed", "clipboardReady": true} to every
// window; an emit error is ignored.
void emit_paste_injection_failed(shell::Shell& shell);

// Puts finished text into the focused application through the clipboard: saves the user's
// clipboard, writes the text, sends Ctrl+V 15 ms later and gives the user's clipboard back 500 ms
// after the keystroke.
//
// Every clipboard step and keystroke runs on the worker's own sequence ("paste", which owns the
// pending restore and the keystroke schedule), one after the other, so that overlapping pastes
// cannot interleave their writes and restores. The paste entries block their caller only until the
// clipboard is written (and, when a previous paste's Ctrl+V is still due, until that has gone out
// first, so it pastes its own text).
//
// Giving the clipboard back is guarded so that the user's data is never lost:
// - a clipboard that could not be read before the write is not given back at all (an empty
//   restore would wipe it);
// - it is given back only while the clipboard still holds what the paste wrote, so a copy the
//   user made meanwhile stays;
// - a paste made while an earlier one's restore is due takes over the earlier paste's saved
//   clipboard (the user's original, not the earlier dictation) and gives it back once.
//
// Entries may be called from any thread but the worker's; none may still be running when the
// worker is destroyed.
class PasteWorker {
 public:
  static constexpr std::chrono::milliseconds kKeystrokeDelay{15};
  static constexpr std::chrono::milliseconds kRestoreDelay{500};
  static constexpr std::chrono::milliseconds kGiveBackDelay{40};
  static constexpr uint16_t kVirtualKeyV = 0x56;

  explicit PasteWorker(PasteServices services);
  // Stops the sequence; keystrokes and restores not yet run are dropped.
  ~PasteWorker();

  PasteWorker(const PasteWorker&) = delete;
  PasteWorker& operator=(const PasteWorker&) = delete;

  // Pastes dictated text into the foreground application. `saved` is the clipboard as a
  // selection capture found it; none: the clipboard is saved now. Error: the clipboard could not
  // be written (nothing is pasted then). A keystroke that fails later is reported by
  // "paste-injection-failed" and leaves the text on the clipboard.
  Result<void> paste_plain_text(std::string_view text,
                                std::optional<rich_clipboard::ClipboardSnapshot> saved = {});

  // Pastes a command-mode result into `app_name` ("Unknown App" when none), richly unless the
  // target takes plain text only; otherwise as paste_plain_text.
  Result<void> paste_rich_payload(const rich_clipboard::RichPastePayload& payload,
                                  std::string_view app_name,
                                  std::optional<rich_clipboard::ClipboardSnapshot> saved = {});

  // Gives a saved clipboard back 40 ms from now, without pasting (a command session that ends
  // without a paste). Errors are ignored; a snapshot not taken writes nothing.
  void restore_clipboard_later(rich_clipboard::ClipboardSnapshot snapshot);

 private:
  struct Delivery;
  struct PendingRestore {
    rich_clipboard::ClipboardSnapshot original;
    uint32_t written_sequence = 0;  // the clipboard's sequence number just after the paste wrote
    uint64_t paste = 0;
  };

  Result<void> deliver(std::function<Result<void>()> write,
                       std::optional<rich_clipboard::ClipboardSnapshot> saved);
  // Sequence.
  void write_clipboard(const std::shared_ptr<Delivery>& delivery);
  void inject_paste_keystroke(uint64_t paste, Clock::SteadyTime started);
  void restore_after_paste(uint64_t paste);

  const PasteServices services_;

  // Owned by the sequence.
  std::optional<PendingRestore> pending_restore_;
  Clock::SteadyTime keystroke_due_{};  // when the latest paste's Ctrl+V goes out
  bool keystroke_pending_ = false;     // that Ctrl+V has not gone out yet
  uint64_t pastes_ = 0;

  // Last, so that it stops before the state its tasks use goes.
  Sequence sequence_;
};

}  // namespace sondrel::dictation
