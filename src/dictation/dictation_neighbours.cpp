#include "dictation/dictation_neighbours.hpp"

#include "base/json_writer.hpp"
#include "dictation/dictation_session.hpp"

namespace sondrel::dictation {

void StandInNeighbours::emit_offline_notice(const std::string& message) {
  (void)shell_.emit("offline-notice", write_json_text(message));
}

void StandInNeighbours::write_snapshot(const rich_clipboard::ClipboardSnapshot& snapshot) {
  (void)rich_clipboard::write_clipboard_snapshot(clipboard_, snapshot);
}

Result<void> StandInNeighbours::write_text(const std::string& text) {
  return clipboard_.write(platform::ClipboardContents{.text = text});
}

void StandInNeighbours::finalize_and_paste(FinishingJob) {}

void StandInNeighbours::record_recent_dictation(RecentDictation) {}

DictationNeighbours::DictationNeighbours(StandInNeighbours& stand_ins)
    : offline_engine(&stand_ins),
      command_mode(&stand_ins),
      languages(&stand_ins),
      notices(&stand_ins),
      session_apps(&stand_ins),
      hotkey_state(&stand_ins),
      overlay_window(&stand_ins),
      clipboard(&stand_ins),
      finishing(&stand_ins),
      start_capture([](CaptureRequest) -> std::unique_ptr<CaptureHandle> { return nullptr; }) {}

}  // namespace sondrel::dictation
