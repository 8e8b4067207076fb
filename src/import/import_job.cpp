#include "import/import_job.hpp"

#include <algorithm>
#include <cstdio>

#include "import/import_audio.hpp"
#include "meetings/meeting_changes.hpp"
#include "meetings/meeting_store.hpp"

namespace sondrel::import {
namespace {

std::string two_digits(uint64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

template <typename T>
void emit(shell::Shell* app, std::string_view event, const T& payload) {
  if (app == nullptr) return;
  try {
    (void)app->emit(event, write_json_text(payload));
  } catch (const std::exception&) {
    // A failed emit is ignored, as every other.
  }
}

}  // namespace

void write_json(JsonWriter& writer, const ImportProgress& progress) {
  writer.begin_object();
  writer.field("meetingId", progress.meeting_id);
  writer.field("phase", progress.phase);
  writer.field("doneSeconds", progress.done_seconds);
  writer.field("durationSeconds", progress.duration_seconds);
  writer.field("paused", progress.paused);
  writer.end_object();
}

void write_json(JsonWriter& writer, const ImportFinished& finished) {
  writer.begin_object();
  writer.field("meetingId", finished.meeting_id);
  writer.field("outcome", finished.outcome);
  writer.end_object();
}

void emit_progress(shell::Shell* app, const ImportProgress& progress) {
  emit(app, kImportProgressEvent, progress);
}

void emit_finished(shell::Shell* app, const ImportFinished& finished) {
  emit(app, kImportFinishedEvent, finished);
}

std::string position_text(uint64_t s) {
  if (s == 0) return "";
  if (s < 3600) return " at " + std::to_string(s / 60) + ":" + two_digits(s % 60);
  return " at " + std::to_string(s / 3600) + ":" + two_digits((s / 60) % 60) + ":" +
         two_digits(s % 60);
}

void log_meeting_update_failure(const Error& error) {
  std::fprintf(stderr, "[Import] Couldn't update meeting: %s\n", error.message.c_str());
}

std::optional<std::string> import_stop_reason(const ImportJob& job) {
  const ImportServices& s = *job.services;
  std::optional<std::string> user = s.current_account_user_id();
  if (!user || *user != job.user_id) return "account";
  if (job.cancel->load()) return "cancelled";
  if (job.cloud) return std::nullopt;
  if (!s.offline_is_ready()) return "stopped";
  return std::nullopt;
}

Task<std::optional<std::string>> pause_for_dictation(const ImportJob& job, uint64_t seconds) {
  const ImportServices& s = *job.services;
  bool paused = false;
  for (;;) {
    if (std::optional<std::string> reason = import_stop_reason(job)) co_return reason;
    const bool busy = s.is_dictation_recording() || s.finishing_session_id() != 0;
    if (busy != paused) {
      paused = busy;
      emit_progress(job.app, {.meeting_id = job.meeting_id,
                              .phase = "transcribing",
                              .done_seconds = seconds,
                              .duration_seconds = job.declared_duration,
                              .paused = busy});
    }
    if (!busy) co_return std::nullopt;
    co_await s.clock->sleep_for(kDictationRecheck);
  }
}

void finish_import(const ImportJob& job, std::string_view outcome,
                   std::optional<std::string> message, uint64_t seconds) {
  const ImportServices& s = *job.services;
  const std::string at = position_text(seconds);
  std::string status = "stopped";
  std::optional<std::string> status_message;
  if (outcome == "done") {
    status = "ready";
  } else if (outcome == "failed") {
    status = "failed";
    const std::string text = message ? *message : std::string(kUnreadableFile);
    status_message = seconds == 0 ? text : text + " Stopped" + at + ".";
  } else if (outcome == "account") {
    status_message = "Stopped" + at + " because the account changed.";
  } else if (outcome == "cancelled") {
    status_message =
        seconds == 0 ? "Stopped before the transcript was ready." : "Stopped" + at + ".";
  } else {
    status_message = "Vantor was turned off" + at + ".";
  }
  if (outcome == "done") s.start_meeting_summary(job.app, job.user_id, job.meeting_id);
  Result<void> updated = s.store->update_meeting(
      job.app, job.user_id, job.meeting_id,
      meetings::finish_import(std::move(status), std::move(status_message)));
  if (!updated) log_meeting_update_failure(updated.error());
  s.slot->clear_import_slot();
  s.apply_audio_retention(job.app, job.user_id);
  emit_finished(job.app, {.meeting_id = job.meeting_id, .outcome = std::string(outcome)});
}

void emit_import_progress(shell::Shell* app, std::string_view meeting_id, uint64_t duration,
                          uint64_t sent, uint64_t total) {
  const uint64_t percent = sent * 100 / std::max<uint64_t>(total, 1);
  emit_progress(app, {.meeting_id = std::string(meeting_id),
                      .phase = sent < total ? "uploading" : "cloud",
                      .done_seconds = percent * duration / 100,
                      .duration_seconds = duration,
                      .paused = false});
}

}  // namespace sondrel::import
