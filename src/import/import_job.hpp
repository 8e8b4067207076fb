#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "import/cloud_transcription.hpp"
#include "import/import_slot.hpp"
#include "shell/shell.hpp"

namespace sondrel::meetings {
class MeetingStore;
}

// What every running import shares: its context, its progress and stop checks, and its one end.
namespace sondrel::import {

inline constexpr std::string_view kImportProgressEvent = "import-progress";
inline constexpr std::string_view kImportFinishedEvent = "import-finished";
inline constexpr Clock::Duration kDictationRecheck = std::chrono::milliseconds(250);

// Whether a meeting is being recorded, and whether its stop has been asked for.
struct LiveMeetingState {
  bool live = false;
  bool stopping = false;
};

// The import's neighbours, wired by the application; tests script them. Every member is set.
struct ImportServices {
  Runtime* runtime = nullptr;
  Clock* clock = nullptr;
  meetings::MeetingStore* store = nullptr;
  ActiveImport* slot = nullptr;
  std::function<std::optional<std::string>()> current_account_user_id;
  std::function<bool()> offline_is_ready;
  std::function<bool()> is_dictation_recording;
  // The dictation whose text is still being finished and pasted; 0 for none.
  std::function<uint64_t()> finishing_session_id;
  // Takes the live-meeting lock briefly.
  std::function<LiveMeetingState()> live_meeting;
  std::function<void(shell::Shell*, const std::string& user_id, const std::string& meeting_id)>
      start_meeting_summary;
  std::function<void(shell::Shell*, const std::string& user_id)> apply_audio_retention;
  // Keeps the local engine loaded while the returned value is held.
  std::function<std::shared_ptr<void>(shell::Shell*)> acquire_local_activity;
  // The recognition hints of the user's local context.
  std::function<std::string(shell::Shell*)> recognition_hints;
  // One WAV recording to text on the local engine.
  std::function<Task<Result<std::string>>(std::string wav, std::string hints)>
      transcribe_local_chunk;
  // The cloud import's meeting API and the recognizer's key terms of the user's profile and
  // dictionary.
  const account_gate::AccountGate* gate = nullptr;
  std::function<std::vector<std::string>(shell::Shell*)> collect_keyterms;
  CloudTranscriptionOptions cloud_options;
};

// The context of one running import, from its start command to finish_import.
struct ImportJob {
  std::optional<uint64_t> declared_duration;  // whole seconds
  shell::Shell* app = nullptr;
  const ImportServices* services = nullptr;
  std::string user_id;
  std::string meeting_id;
  CancelFlag cancel;
  bool cloud = false;
};

struct ImportProgress {
  std::string meeting_id;
  std::string phase;
  uint64_t done_seconds = 0;
  std::optional<uint64_t> duration_seconds;
  bool paused = false;
};
void write_json(JsonWriter& writer, const ImportProgress& progress);

struct ImportFinished {
  std::string meeting_id;
  std::string outcome;  // "done", "failed", "account", "cancelled" or "stopped"
};
void write_json(JsonWriter& writer, const ImportFinished& finished);

// Both to every window; a failure to emit is ignored.
void emit_progress(shell::Shell* app, const ImportProgress& progress);
void emit_finished(shell::Shell* app, const ImportFinished& finished);

// "" at 0 s, else " at m:ss" below an hour and " at h:mm:ss" from an hour on.
std::string position_text(uint64_t seconds);

// The one line every failed meeting update of an import leaves on standard error.
void log_meeting_update_failure(const Error& error);

// "account", "cancelled", "stopped" or none, in that order of precedence.
std::optional<std::string> import_stop_reason(const ImportJob& job);

// Waits, re-checking every 250 ms, while a dictation records or is being finished, with one
// "paused" event when the wait starts and one when it ends; a stop reason ends it.
Task<std::optional<std::string>> pause_for_dictation(const ImportJob& job, uint64_t seconds);

// The last step of every import: the meeting's final status (the summary first on "done"), the
// slot emptied, the audio retention applied and "import-finished" sent.
void finish_import(const ImportJob& job, std::string_view outcome,
                   std::optional<std::string> message, uint64_t seconds);

// The recorder's final upload as "import-progress" events.
void emit_import_progress(shell::Shell* app, std::string_view meeting_id, uint64_t duration,
                          uint64_t sent, uint64_t total);

}  // namespace sondrel::import
