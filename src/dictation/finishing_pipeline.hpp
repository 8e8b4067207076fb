#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "dictation/dictation_session.hpp"
#include "dictation/paste_worker.hpp"
#include "dictation/sound_cues.hpp"
#include "recent_history/recent_history.hpp"
#include "rich_clipboard/clipboard_access.hpp"
#include "shell/shell.hpp"

// The post-release pipeline: one finishing thread per released session waits for the session's
// final transcript, cleans it up or translates it, expands spoken snippets, pastes it into the
// focused application, writes the recent-history line, plays the "success" cue, hands the
// statistics on and closes the session's timing record. A session whose reset epoch moved since
// the release delivers nothing and only closes.
//
// Threads: finalize_and_paste runs on the finishing thread the release starts and blocks there
// (the wait, the cleanup request, the clipboard write); several may run at once. It takes no
// lock of its own; everything it shares belongs to the session and is keyed by session id.
namespace sondrel::dictation {

// The application state the dictation road still reaches through.
using app::Core;
using hotkeys::HotkeyRole;

inline constexpr uint64_t kLocalFinalizeTimeoutMs = 65'000;
inline constexpr uint64_t kFinalizeGraceMs = 250;
inline constexpr std::chrono::milliseconds kFinalizePollInterval{10};
inline constexpr size_t kPreviewChars = 240;

inline constexpr std::string_view kChooseTranslationLanguageMessage =
    "Choose a translation language in Settings first. Nothing was pasted.";
inline constexpr std::string_view kPasteFailedMessage =
    "Couldn't paste the text, so it was kept. Copy it from here.";
inline constexpr std::string_view kCopyOriginalAction = "Copy original";
inline constexpr std::string_view kTranslationFailedReason = "Translation failed";
inline constexpr std::string_view kPasteFailedReason = "Paste failed";

// What the pipeline calls of other modules; all are called from the finishing thread and may
// block. Every member must be set except the local-engine pair, which only local sessions use.
struct FinishingServices {
  // The realtime client's finalize time-out ("asrFinalizeTimeoutMs", snapped).
  std::function<uint64_t()> asr_finalize_timeout_ms;
  // The translate hotkey's target code, none when unset.
  std::function<std::optional<std::string>()> load_translation_target;
  // The text to paste; the input itself when cleanup is off or fails.
  std::function<std::string(uint64_t session_id, std::string_view text)> clean_up_transcript;
  // The translation, or a message for the user.
  std::function<Result<std::string>(uint64_t session_id, std::string_view text,
                                    std::string_view target)>
      translate_transcript;
  std::function<std::string(std::string_view text)> apply_spoken_snippets;
  // The local engine, for local sessions; it keeps and expands snippets itself.
  std::function<std::string(std::string_view text, uint64_t session_id)>
      clean_up_transcript_locally;
  std::function<Result<std::string>(std::string_view text, std::string_view target)>
      translate_locally;
  // Clipboard, then Ctrl+V; the error means the clipboard could not be written.
  std::function<Result<void>(std::string_view text,
                             std::optional<rich_clipboard::ClipboardSnapshot> saved)>
      paste_plain_text;
  // Gives a saved clipboard back a little later, without pasting.
  std::function<void(rich_clipboard::ClipboardSnapshot snapshot)> restore_clipboard_later;
  std::function<void(std::string_view cue)> play_sound_cue;
  std::function<void(RecentDictation record)> record_recent_dictation;
  // The application name recorded at the session's press.
  std::function<std::optional<std::string>(uint64_t session_id)> session_app_name;
};

class FinishingPipeline {
 public:
  FinishingPipeline(shell::Shell& shell, Clock& clock, FinishingServices services)
      : shell_(shell), clock_(clock), services_(std::move(services)) {}

  FinishingPipeline(const FinishingPipeline&) = delete;
  FinishingPipeline& operator=(const FinishingPipeline&) = delete;

  // The session whose releases this pipeline finishes; set once, before the first release. The
  // session must not outlive the pipeline (its destructor waits for the finishing threads).
  void attach(DictationSession& session) { session_ = &session; }

  // The body of one finishing thread; returns when the session is closed.
  void finalize_and_paste(FinishingJob job);

  // 0, or the id of the newest session being finished; other modules wait while it is set.
  uint64_t finishing_session() const { return finishing_session_.load(); }

 private:
  struct Run;
  void wait_for_final_transcript(Run& run);
  void finish_text(Run& run);
  void hand_off_command_session(Run& run);
  void deliver(Run& run);
  void close(Run& run);
  bool cancelled(const Run& run) const;
  void dev_log_event(std::string message);

  shell::Shell& shell_;
  Clock& clock_;
  const FinishingServices services_;
  DictationSession* session_ = nullptr;
  std::atomic<uint64_t> finishing_session_{0};
};

// The preview line of a finished text: the first 240 characters with every line feed written as
// "\n", and "..." when the text is longer.
std::string final_pasted_preview_line(std::string_view text);

// Points the session's finishing and history hooks at the pipeline and the history.
void plug_finishing_pipeline(DictationHooks& hooks, FinishingPipeline& pipeline,
                             recent_history::RecentHistory& history);

// The history's outside inputs in the running application: the settings store, the core's
// clock and account gate, and "recent.jsonl" in the data folder the environment names.
recent_history::RecentHistoryApp recent_history_app(Core& core, shell::Shell& shell,
                                                    platform::Clipboard& clipboard);

// The cloud services of the running application: cleanup and translation through the core's
// account gate, the settings store's translation target and snippets, the paste worker, the cue
// player and the history. The finalize time-out comes from the realtime client, the application
// names from the session's hooks. The local-engine pair is left unset.
FinishingServices cloud_finishing_services(
    Core& core, shell::Shell& shell, PasteWorker& paste, CuePlayer& cues,
    recent_history::RecentHistory& history, std::function<uint64_t()> asr_finalize_timeout_ms,
    std::function<std::optional<std::string>(uint64_t session_id)> session_app_name,
    std::function<std::string()> foreground_app_name);

}  // namespace sondrel::dictation
