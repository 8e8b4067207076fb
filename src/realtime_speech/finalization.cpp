#include "realtime_speech/finalization.hpp"

#include <array>
#include <cmath>
#include <memory>

#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "bridge/payloads.hpp"

namespace sondrel::realtime_speech {
namespace {

constexpr std::array<int64_t, 8> kAllowedFinalizeMs = {0, 250, 500, 1000, 2000, 3000, 5000, 8000};

}  // namespace

void emit_dev_log_event(const SpeechContext& context, std::string_view text) {
  (void)context.shell.emit("dev-log", write_json_text(text));
}

void emit_session_event(const SpeechContext& context, std::string_view event, uint64_t session_id) {
  JsonWriter writer;
  writer.begin_object();
  writer.field("session_id", session_id);
  writer.end_object();
  (void)context.shell.emit(event, writer.take_text());
}

std::string normalize_commit_text(std::string_view text) {
  return to_lowercase(collapse_whitespace(text));
}

int64_t snap_finalize_timeout(std::optional<int64_t> requested_ms) {
  if (!requested_ms || *requested_ms < 0) return kDefaultFinalizeTimeoutMs;
  int64_t best = kAllowedFinalizeMs.front();
  for (int64_t allowed : kAllowedFinalizeMs) {
    // Strictly nearer only, so a tie keeps the lower value found first.
    if (std::llabs(allowed - *requested_ms) < std::llabs(best - *requested_ms)) best = allowed;
  }
  return best;
}

int64_t asr_finalize_timeout_ms(shell::SettingsStore* store) {
  if (store == nullptr) return kDefaultFinalizeTimeoutMs;
  std::optional<shell::Json> value = store->get("asrFinalizeTimeoutMs");
  if (!value) return kDefaultFinalizeTimeoutMs;
  if (value->is_number_unsigned()) {
    uint64_t v = value->get<uint64_t>();
    return snap_finalize_timeout(v > 1'000'000'000 ? int64_t{1'000'000'000}
                                                   : static_cast<int64_t>(v));
  }
  if (value->is_number_integer()) return snap_finalize_timeout(value->get<int64_t>());
  return kDefaultFinalizeTimeoutMs;
}

int64_t asr_finalize_timeout_ms(shell::Shell& shell) {
  Result<std::shared_ptr<shell::SettingsStore>> store = shell.open_store(kSettingsFileName);
  return asr_finalize_timeout_ms(store ? store->get() : nullptr);
}

void mark_session_paste_ready(const SpeechContext& context, uint64_t session_id,
                              std::atomic<bool>& paste_ready, std::string_view reason) {
  bool expected = false;
  if (!paste_ready.compare_exchange_strong(expected, true)) return;
  context.timing.mark_dictation_stage(session_id, "asr_complete");
  context.timing.set_dictation_timing_field(session_id, "asr_complete_reason", reason);
  emit_dev_log_event(context, "[ElevenLabs] Marking session paste-ready (" + std::string(reason) +
                                  "); socket cleanup may continue in background.");
  context.dictation.raise_finalized_session(session_id);
  emit_session_event(context, "stream-reset", session_id);
}

void fallback_commit_partial(const SpeechContext& context, uint64_t session_id,
                             uint64_t utterance_id, std::string_view text,
                             std::string_view reason) {
  std::string trimmed(trim(text));
  if (trimmed.empty()) return;
  context.timing.mark_dictation_stage(session_id, "asr_fallback_commit");
  context.dictation.push_transcript_segment(session_id, trimmed);
  (void)context.shell.emit("asr-transcript", write_json_text(bridge::TranscriptEvent{
                                                 session_id, utterance_id, trimmed, true}));
  emit_dev_log_event(context, "[ElevenLabs] Fallback committed latest partial after " +
                                  std::string(reason) + ": " + trimmed);
}

void fallback_commit_on_close(const SpeechContext& context, uint64_t session_id,
                              PartialState& partial) {
  std::optional<std::string> taken;
  uint64_t utterance_id = 0;
  {
    std::lock_guard lock(partial.mutex);
    if (!partial.open) return;
    partial.open = false;
    taken = std::move(partial.latest_partial);
    partial.latest_partial.reset();
    if (taken) utterance_id = partial.commit_count++;
  }
  if (taken) fallback_commit_partial(context, session_id, utterance_id, *taken, "close/error");
}

}  // namespace sondrel::realtime_speech
