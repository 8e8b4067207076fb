#include "dictation/paste_worker.hpp"

#include <future>

#include "app/dev_log.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "bridge/payloads.hpp"

namespace sondrel::dictation {
namespace {

using rich_clipboard::ClipboardSnapshot;

// A dev-log event for the web UI alone, with no console line.
void emit_dev_log_event(shell::Shell& shell, const std::string& message) {
  (void)shell.emit("dev-log", write_json_text(message));
}

// A failure line on standard error, and the same message as a dev-log event.
void emit_dev_log_failure(shell::Shell& shell, const std::string& message) {
  log_failure("", message);
  emit_dev_log_event(shell, message);
}

}  // namespace

void emit_paste_injection_failed(shell::Shell& shell) {
  const bridge::PasteInjectionFailure failure{.reason = "send_input_failed",
                                              .clipboard_ready = true};
  (void)shell.emit(kPasteInjectionFailedEvent, write_json_text(failure));
}

// One paste's clipboard write, handed to the worker; the caller waits on the promise's future.
struct PasteWorker::Delivery {
  std::function<Result<void>()> write;
  std::optional<ClipboardSnapshot> saved;

  void answer(Result<void> outcome) {
    answered = true;
    promise.set_value(std::move(outcome));
  }
  ~Delivery() {
    // Dropped unrun by a stopping worker: the caller is let go.
    if (!answered) promise.set_value(make_error("Paste worker stopped"));
  }

  std::promise<Result<void>> promise;
  bool answered = false;
};

PasteWorker::PasteWorker(PasteServices services)
    : services_(std::move(services)), sequence_("paste", *services_.clock) {}

PasteWorker::~PasteWorker() = default;

Result<void> PasteWorker::paste_plain_text(std::string_view text,
                                           std::optional<ClipboardSnapshot> saved) {
  shell::Shell& shell = *services_.shell;
  const platform::ForegroundApp app = services_.foreground_window->foreground_window_app();
  emit_dev_log_event(shell, "[Paste] Targeting active app: " + app.description);

  auto write = [clipboard = services_.clipboard, text = std::string(text)] {
    return rich_clipboard::write_clipboard_text(*clipboard, text);
  };
  auto written = deliver(std::move(write), std::move(saved));
  if (!written) {
    emit_dev_log_failure(shell,
                         "[Paste] \u2717 Failed to set clipboard text: " + written.error().message);
    return written;
  }
  if (services_.mark_dictation_stage) services_.mark_dictation_stage("clipboard_write");
  emit_dev_log_event(shell, "[Paste] \u2713 Clipboard populated.");
  return {};
}

Result<void> PasteWorker::paste_rich_payload(const rich_clipboard::RichPastePayload& payload,
                                             std::string_view app_name,
                                             std::optional<ClipboardSnapshot> saved) {
  shell::Shell& shell = *services_.shell;
  emit_dev_log_event(
      shell, "[Paste] Targeting active app: " + std::string(app_name) +
                 " (rich=" + (rich_clipboard::has_rich_blocks(payload) ? "true" : "false") + ")");

  auto write = [clipboard = services_.clipboard, &payload, app_name] {
    return rich_clipboard::build_rich_paste_payload(*clipboard, payload, app_name);
  };
  auto written = deliver(std::move(write), std::move(saved));
  if (!written) {
    emit_dev_log_failure(
        shell, "[Paste] \u2717 Failed to populate clipboard payload: " + written.error().message);
    return written;
  }
  if (services_.mark_dictation_stage) services_.mark_dictation_stage("clipboard_write");
  emit_dev_log_event(shell, "[Paste] \u2713 Clipboard payload populated.");
  return {};
}

void PasteWorker::restore_clipboard_later(ClipboardSnapshot snapshot) {
  sequence_.post_delayed(kGiveBackDelay, [this, snapshot = std::move(snapshot)] {
    (void)rich_clipboard::write_clipboard_snapshot(*services_.clipboard, snapshot);
  });
}

Result<void> PasteWorker::deliver(std::function<Result<void>()> write,
                                  std::optional<ClipboardSnapshot> saved) {
  auto delivery = std::make_shared<Delivery>();
  delivery->write = std::move(write);
  delivery->saved = std::move(saved);
  std::future<Result<void>> result = delivery->promise.get_future();
  sequence_.post([this, delivery] { write_clipboard(delivery); });
  delivery.reset();  // the worker's job holds the only reference, so dropping it answers
  return result.get();
}

void PasteWorker::write_clipboard(const std::shared_ptr<Delivery>& delivery) {
  Clock& clock = *services_.clock;
  platform::Clipboard& clipboard = *services_.clipboard;
  if (keystroke_pending_) {
    // The previous paste's Ctrl+V is still to come; writing now would make it paste this text.
    // Its time may already have passed when this runs late, so the keystroke's own flag decides,
    // and the retry, posted after it for the same time, runs after it.
    sequence_.post_at(keystroke_due_, [this, delivery] { write_clipboard(delivery); });
    return;
  }

  // While the clipboard still holds what the previous paste wrote, the user's own clipboard is
  // the one that paste saved, not the clipboard as it is now.
  ClipboardSnapshot snapshot;
  const bool takes_over =
      pending_restore_ && clipboard.sequence_number() == pending_restore_->written_sequence;
  if (takes_over) {
    snapshot = pending_restore_->original;
  } else if (delivery->saved &&
             (!delivery->saved->held_at_sequence ||
              clipboard.sequence_number() == *delivery->saved->held_at_sequence)) {
    // Still the clipboard the capture left: the saved one is the user's. From here on the paste's
    // own write is what the give-back compares with.
    snapshot = std::move(*delivery->saved);
    snapshot.held_at_sequence.reset();
  } else {
    // Nothing saved, or the user copied since it was: the clipboard as it is now is theirs.
    snapshot = rich_clipboard::read_clipboard_snapshot(clipboard);
  }

  auto written = delivery->write();
  if (!written) {
    delivery->answer(std::move(written));
    return;
  }
  const uint64_t paste = ++pastes_;
  pending_restore_ = PendingRestore{.original = std::move(snapshot),
                                    .written_sequence = clipboard.sequence_number(),
                                    .paste = paste};
  const Clock::SteadyTime started = clock.steady_now();
  keystroke_due_ = started + kKeystrokeDelay;
  keystroke_pending_ = true;
  sequence_.post_at(keystroke_due_,
                    [this, paste, started] { inject_paste_keystroke(paste, started); });
  delivery->answer({});
}

void PasteWorker::inject_paste_keystroke(uint64_t paste, Clock::SteadyTime started) {
  shell::Shell& shell = *services_.shell;
  Clock& clock = *services_.clock;
  keystroke_pending_ = false;
  auto sent = platform::send_ctrl_shortcut(*services_.key_injector, kVirtualKeyV);
  if (!sent) {
    emit_dev_log_failure(shell, "[Paste] \u2717 Cmd+V injection failed: " + sent.error().message);
    emit_paste_injection_failed(shell);
    // The pasted content stays on the clipboard for the user to paste by hand.
    if (pending_restore_ && pending_restore_->paste == paste) pending_restore_.reset();
    return;
  }
  const auto now = clock.steady_now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  app::emit_dev_log(
      shell, "[Paste] \u2713 Cmd+V posted via " + *sent + " in " + std::to_string(ms) + "ms.");
  sequence_.post_at(now + kRestoreDelay, [this, paste] { restore_after_paste(paste); });
}

void PasteWorker::restore_after_paste(uint64_t paste) {
  // A later paste took the saved clipboard over and gives it back itself.
  if (!pending_restore_ || pending_restore_->paste != paste) return;
  PendingRestore pending = std::move(*pending_restore_);
  pending_restore_.reset();

  platform::Clipboard& clipboard = *services_.clipboard;
  if (!pending.original.taken()) return;
  // Someone copied since the paste: their content stays.
  if (clipboard.sequence_number() != pending.written_sequence) return;
  if (rich_clipboard::write_clipboard_snapshot(clipboard, pending.original)) {
    emit_dev_log_event(*services_.shell, "[Paste] \u2713 Clipboard restored.");
  }
}

}  // namespace sondrel::dictation
