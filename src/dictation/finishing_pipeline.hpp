#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/core.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "command_mode/command_reply.hpp"
#include "command_mode/command_request.hpp"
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
inline constexpr std::string_view kMicrophoneLostCommandMessage =
    "Microphone disconnected, so Assistant didn't run.";
inline constexpr std::string_view kAssistantFailedMessage =
    "Assistant couldn't finish. Nothing was pasted.";
inline constexpr std::string_view kCopyRequestAction = "Copy request";
inline constexpr std::string_view kAssistantFailedReason = "Assistant failed";
inline constexpr std::string_view kAssistantMode = "assistant";
inline constexpr std::string_view kLocalEditingUnavailableMessage =
    "Local editing is not available in this build.";
inline constexpr std::string_view kWorkingOnItMessage = "Working on it...";
inline constexpr std::string_view kLocalTranslationUnavailableMessage =
    "Local translation is not available in this build.";
inline constexpr std::string_view kOfflineDictationCancelledMessage =
    "Offline dictation cancelled.";
inline constexpr std::string_view kOfflineDictationCancelledReason = "Offline dictation cancelled";

// How the local engine ended a local session whose reset epoch moved.
enum class LocalSessionEnd {
  kNotByTheEngine,  // a new press, Escape or the panic reset: silent
  kEngineStopped,   // a text already held is kept for copying
  kAccountChanged,  // only the notice: the text must not reach the next account
};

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
  // The local engine's translation, for local sessions; unset, a local translate session takes
  // the recovery path with kLocalTranslationUnavailableMessage.
  std::function<Result<std::string>(std::string_view text, std::string_view target)>
      translate_locally;
  // For a cancelled local session: whether the engine's stop or an account change ended it.
  // Unset: never.
  std::function<LocalSessionEnd(uint64_t session_id)> local_session_end;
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

  // Command sessions.
  // The display name of the application in the foreground now.
  std::function<std::string()> foreground_app_name;
  // Whether the focused element takes text; an error when that cannot be told.
  std::function<Result<bool>()> focused_element_is_editable;
  // The armed follow-up's turns, none when no follow-up is armed (flag and turns read together).
  std::function<std::optional<std::vector<command_mode::ConversationTurn>>()> armed_follow_up;
  std::function<bool()> follow_up_armed;
  // The command service; gives up soon after a stop request on the token.
  std::function<Result<command_mode::CommandReply>(const command_mode::CommandInput& input,
                                                   std::stop_token abandon)>
      run_command_mode;
  // The local engine's edit of a selection, for local sessions; unset, a local command session
  // fails with kLocalEditingUnavailableMessage.
  std::function<Result<command_mode::CommandReply>(
      std::string_view selection, std::string_view instruction, std::string_view app_name)>
      edit_selection_locally;
  // The clipboard, richly unless the target takes plain text only, then Ctrl+V; the error
  // means the clipboard could not be written.
  std::function<Result<void>(const rich_clipboard::RichPastePayload& payload,
                             std::string_view app_name,
                             std::optional<rich_clipboard::ClipboardSnapshot> saved)>
      paste_rich_payload;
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
  void run_command_branch(Run& run);
  // The command's reply, abandoned soon after the reset epoch moves.
  Result<command_mode::CommandReply> request_command(Run& run,
                                                     const command_mode::CommandInput& input);
  void take_command_outcome(Run& run, Result<command_mode::CommandReply> outcome,
                            const std::string& instruction);
  void deliver(Run& run);
  // A local session the engine ended: its notice, and the text the thread holds kept for copying.
  void tell_ended_local_session(const Run& run);
  void paste_command_result(Run& run);
  void emit_pending_answer(Run& run);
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

// The session's Finishing neighbour in the running application: releases go to the pipeline,
// history lines to the history; both outlive it.
class PipelineFinishing final : public Finishing {
 public:
  PipelineFinishing(FinishingPipeline& pipeline, recent_history::RecentHistory& history)
      : pipeline_(pipeline), history_(history) {}
  void finalize_and_paste(FinishingJob job) override { pipeline_.finalize_and_paste(job); }
  void record_recent_dictation(RecentDictation record) override;

 private:
  FinishingPipeline& pipeline_;
  recent_history::RecentHistory& history_;
};

// The history's outside inputs in the running application: the settings store, the core's
// clock and account gate, and "recent.jsonl" in the data folder the environment names.
recent_history::RecentHistoryApp recent_history_app(Core& core, shell::Shell& shell,
                                                    platform::Clipboard& clipboard);

// The cloud services of the running application: cleanup, translation and commands through the
// core's account gate, the settings store's translation target and snippets, the core's
// follow-up slot, the paste worker, the cue player and the history. The finalize time-out comes
// from the realtime client, the application names from the session's neighbours, the editable
// check from `foreground`. Local sessions are cleaned up, translated and edited by the core's
// offline engine.
FinishingServices cloud_finishing_services(
    Core& core, shell::Shell& shell, PasteWorker& paste, platform::ForegroundWindow& foreground,
    CuePlayer& cues, recent_history::RecentHistory& history,
    std::function<uint64_t()> asr_finalize_timeout_ms,
    std::function<std::optional<std::string>(uint64_t session_id)> session_app_name,
    std::function<std::string()> foreground_app_name);

}  // namespace sondrel::dictation
