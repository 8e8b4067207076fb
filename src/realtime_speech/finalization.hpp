#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "realtime_speech/speech_context.hpp"
#include "shell/shell.hpp"

// The per-session state that the session task and the audio sender share, and the small
// operations both use to make a session's transcript final exactly once.
namespace sondrel::realtime_speech {

inline constexpr int64_t kDefaultFinalizeTimeoutMs = 3000;

inline constexpr std::string_view kReasonAllCommitted = "all committed text was ready at release";
inline constexpr std::string_view kReasonFinalizeTimeout =
    "ASR finalize timeout reached; using best available transcript";
inline constexpr std::string_view kReasonFinalCommit = "final commit received after release";
inline constexpr std::string_view kReasonDuplicateCommit = "duplicate commit confirmed final text";
inline constexpr std::string_view kReasonSocketClosed = "socket closed";
inline constexpr std::string_view kReasonConnectionEnded = "connection ended";
inline constexpr std::string_view kReasonWebSocketError = "websocket error";

// All false at the start; sequentially consistent.
struct SessionFlags {
  std::atomic<bool> final_requested{false};
  std::atomic<bool> committed{false};
  std::atomic<bool> partial_pending{false};
  std::atomic<bool> paste_ready{false};
};

// Guarded by `mutex`, held for field decisions only and never across a wait.
struct PartialState {
  std::mutex mutex;
  std::optional<std::string> latest_partial;
  std::optional<std::string> last_commit_key;
  uint64_t commit_count = 0;  // the utterance id of the next commit and of partials until then
  bool open = true;           // false once a fallback commit ran
};

// The comparison key of a commit: white-space runs collapsed to single spaces, ends trimmed,
// full Unicode lower-casing.
std::string normalize_commit_text(std::string_view text);

// The nearest of 0, 250, 500, 1000, 2000, 3000, 5000, 8000 (ties to the lower); above 8000 gives
// 8000; absent or negative gives the default 3000.
int64_t snap_finalize_timeout(std::optional<int64_t> requested_ms);
// "asrFinalizeTimeoutMs" when it is a non-negative whole JSON number, snapped; else 3000.
int64_t asr_finalize_timeout_ms(shell::Shell& shell);
int64_t asr_finalize_timeout_ms(shell::SettingsStore* store);

// `event` with the payload {"session_id": id}, as "stream-ready" and "stream-reset" carry it; a
// failed emit is ignored.
void emit_session_event(const SpeechContext& context, std::string_view event, uint64_t session_id);

// Makes the session final, once: a compare-and-set of `paste_ready`; the first call records
// "asr_complete" and its reason, raises the finalized-session mark and emits "stream-reset".
void mark_session_paste_ready(const SpeechContext& context, uint64_t session_id,
                              std::atomic<bool>& paste_ready, std::string_view reason);

// Turns `text` (trimmed; nothing when blank) into a final segment of `session_id`.
void fallback_commit_partial(const SpeechContext& context, uint64_t session_id,
                             uint64_t utterance_id, std::string_view text, std::string_view reason);

// Commits the latest partial once the socket ended, unless a fallback already ran.
void fallback_commit_on_close(const SpeechContext& context, uint64_t session_id,
                              PartialState& partial);

}  // namespace sondrel::realtime_speech
