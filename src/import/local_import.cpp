#include "import/local_import.hpp"

#include "import/sound_tag.hpp"
#include "meetings/meeting_changes.hpp"
#include "meetings/meeting_store.hpp"
#include "offline/local_transcription.hpp"

namespace sondrel::import {
namespace {

// What comes back from the blocking pool: the recording, and the decoding's result unless the
// worker failed.
struct DecodeStep {
  std::unique_ptr<ImportAudio> audio;
  std::optional<Result<std::optional<DecodedChunk>>> result;
};

void emit_transcribing(const ImportJob& job, uint64_t seconds) {
  emit_progress(job.app, {.meeting_id = job.meeting_id,
                          .phase = "transcribing",
                          .done_seconds = seconds,
                          .duration_seconds = job.declared_duration,
                          .paused = false});
}

}  // namespace

Task<void> run_local_import(ImportJob job, ImportAudio recording, ImportWav wav) {
  const ImportServices& s = *job.services;
  std::shared_ptr<void> guard = s.acquire_local_activity(job.app);
  const std::string hints = s.recognition_hints(job.app);
  uint64_t reached = 0;
  std::string outcome;
  std::optional<std::string> message;
  // A recording whose every attempt failed is no transcript: it ends "failed" with the engine's
  // last error instead of "ready" with nothing but empty turns.
  uint64_t attempts = 0;
  bool any_transcript = false;
  std::optional<std::string> last_engine_error;
  auto audio = std::make_unique<ImportAudio>(std::move(recording));
  emit_transcribing(job, 0);

  for (;;) {
    if (std::optional<std::string> reason = co_await pause_for_dictation(job, reached)) {
      outcome = *reason;
      break;
    }
    // The recording moves into the worker and back, so that a job torn down meanwhile leaves
    // it to the worker. A named closure: g++ 12 corrupts one built inside a co_await.
    auto decode = [audio = std::move(audio), cancel = job.cancel]() mutable {
      DecodeStep step;
      try {
        step.result = decode_to_mono16k(*audio, *cancel);
      } catch (const std::exception&) {
        // No result: the import ends below.
      }
      step.audio = std::move(audio);
      return step;
    };
    DecodeStep decoded = co_await run_blocking(*s.runtime, std::move(decode));
    audio = std::move(decoded.audio);
    // A worker without a result is a failure of the import, not the engine being turned off.
    if (!decoded.result) {
      outcome = "failed";
      break;
    }
    if (std::optional<std::string> reason = import_stop_reason(job)) {
      outcome = *reason;
      break;
    }
    if (!*decoded.result) {
      outcome = "failed";
      message = decoded.result->error().message;
      break;
    }
    if (!**decoded.result) {
      outcome = "done";
      break;
    }
    DecodedChunk piece = std::move(***decoded.result);
    if (!wav.write(piece.samples)) {
      outcome = "failed";
      message = std::string(kCouldntSaveAudio);
      break;
    }

    std::optional<std::string> text;  // none: the piece could not be transcribed
    bool stop = false;
    Result<std::string> encoded = offline::encode_wav_pcm16(piece.samples, kOutputRate, 1);
    if (encoded) {
      for (int attempt = 0; attempt < kTranscriptionAttempts; ++attempt) {
        if (std::optional<std::string> reason = co_await pause_for_dictation(job, reached)) {
          outcome = *reason;
          stop = true;
          break;
        }
        Result<std::string> transcript = co_await s.transcribe_local_chunk(*encoded, hints);
        ++attempts;
        // A cancel keeps this piece's result; the next piece's first check ends the import.
        if (std::optional<std::string> reason = import_stop_reason(job);
            reason && *reason != "cancelled") {
          outcome = *reason;
          stop = true;
          break;
        }
        if (!transcript) {
          last_engine_error = transcript.error().message;
          continue;
        }
        any_transcript = true;
        text = strip_sound_tag(std::move(*transcript));
        break;
      }
    }
    if (stop) break;

    const uint64_t end = piece.start + piece.samples.size();
    reached = end / kOutputRate;
    std::optional<meetings::Turn> turn;
    if (!text || !text->empty()) {
      turn = meetings::Turn{.speaker_id = "s1",
                            .start = static_cast<double>(piece.start) / kOutputRate,
                            .end = static_cast<double>(end) / kOutputRate,
                            .text = text};
    }
    Result<void> updated =
        s.store->update_meeting(job.app, job.user_id, job.meeting_id,
                                meetings::record_local_progress(end, std::move(turn)));
    if (!updated) log_meeting_update_failure(updated.error());
    emit_transcribing(job, reached);
  }

  if (s.slot->exiting()) {
    // The application is ending: the recording is closed readable and the meeting, still
    // "transcribing", is left to the library's repair at the next start.
    (void)wav.finish();
    audio.reset();
    guard.reset();
    s.slot->clear_import_slot();
    co_return;
  }
  if (outcome == "done" && attempts > 0 && !any_transcript) {
    outcome = "failed";
    message = last_engine_error;
  }
  (void)wav.finish();
  audio.reset();  // the file is closed before the import is reported finished
  finish_import(job, outcome, std::move(message), reached);
  guard.reset();
}

}  // namespace sondrel::import
