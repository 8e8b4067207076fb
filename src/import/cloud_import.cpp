#include "import/cloud_import.hpp"

#include <memory>
#include <mutex>
#include <stop_token>
#include <variant>

#include "import/local_import.hpp"
#include "import/upload_copy.hpp"
#include "meetings/meeting_changes.hpp"
#include "meetings/meeting_store.hpp"

namespace sondrel::import {
namespace {

using meetings::CloudTranscript;

struct CloudDecodeStep {
  std::unique_ptr<ImportAudio> audio;
  std::optional<Result<std::optional<DecodedChunk>>> result;
};

void emit_phase(const ImportJob& job, std::string_view phase, uint64_t seconds) {
  emit_progress(job.app, {.meeting_id = job.meeting_id,
                          .phase = std::string(phase),
                          .done_seconds = seconds,
                          .duration_seconds = job.declared_duration,
                          .paused = false});
}

// The transcription running beside the job's stop checks. Whichever of its end and a check comes
// first decides; the end wakes the check's sleep.
struct Race {
  std::mutex mutex;
  std::optional<Result<CloudTranscript>> result;  // guarded by `mutex`
  std::stop_source wake;                          // guarded by `mutex`; replaced per check
  std::stop_source abandon;                       // thread-safe by itself
};

Task<void> run_transcription(std::shared_ptr<Race> race, CloudTranscriptionServices services,
                             std::shared_ptr<UploadProgressSink> sink, std::filesystem::path path,
                             std::vector<std::string> keyterms, uint64_t duration,
                             CloudTranscriptionOptions options) {
  Result<CloudTranscript> result =
      co_await transcribe_file_in_cloud(services, std::move(sink), std::move(path),
                                        std::move(keyterms), duration, std::move(options));
  std::lock_guard lock(race->mutex);
  if (race->abandon.stop_requested()) co_return;  // nobody reads it
  race->result = std::move(result);
  race->wake.request_stop();
}

// The transcript, or the stop reason that came first, or the transcription's error text.
using UploadResult = std::variant<CloudTranscript, std::string /*reason*/, Error>;

Task<UploadResult> race_upload(const ImportJob& job, const std::filesystem::path& path,
                               std::vector<std::string> keyterms, uint64_t duration) {
  const ImportServices& s = *job.services;
  auto race = std::make_shared<Race>();
  CloudTranscriptionOptions options = s.cloud_options;
  options.abandon = race->abandon.get_token();
  auto sink = std::make_shared<ImportUploadSink>(job.app, job.meeting_id, duration);
  asio::co_spawn(
      s.runtime->executor(),
      run_transcription(race, {.runtime = s.runtime, .clock = s.clock, .gate = s.gate},
                        std::move(sink), path, std::move(keyterms), duration, std::move(options)),
      asio::detached);
  for (;;) {
    std::stop_token wake;
    {
      std::lock_guard lock(race->mutex);
      if (race->result) break;
      race->wake = std::stop_source();
      wake = race->wake.get_token();
    }
    try {
      co_await s.clock->sleep_for(kCloudStopCheck, wake);
    } catch (const boost::system::system_error&) {
      // Woken by the transcription's end.
    }
    {
      std::lock_guard lock(race->mutex);
      if (race->result) break;
    }
    if (std::optional<std::string> reason = import_stop_reason(job)) {
      std::lock_guard lock(race->mutex);
      if (race->result) break;  // it ended meanwhile: the transcript wins
      race->abandon.request_stop();
      co_return *reason;
    }
  }
  std::lock_guard lock(race->mutex);
  if (*race->result) co_return std::move(**race->result);
  co_return race->result->error();
}

void update_or_log(const ImportJob& job, meetings::MeetingChange change) {
  Result<void> updated =
      job.services->store->update_meeting(job.app, job.user_id, job.meeting_id, std::move(change));
  if (!updated) log_meeting_update_failure(updated.error());
}

// At the application's exit the meeting is left as it stands, for the library's repair at the
// next start, as the local import leaves it: no outcome is written.
void end_cloud_import(const ImportJob& job, std::string_view outcome,
                      std::optional<std::string> message, uint64_t seconds) {
  if (job.services->slot->exiting()) {
    job.services->slot->clear_import_slot();
    return;
  }
  finish_import(job, outcome, std::move(message), seconds);
}

}  // namespace

std::string prepare_audio_failure_text(std::string_view reason) {
  return "Couldn't prepare the audio: " + std::string(reason);
}

Task<void> run_cloud_import(ImportJob job, ImportAudio recording, ImportWav wav,
                            std::optional<std::filesystem::path> direct_upload) {
  const ImportServices& s = *job.services;
  uint64_t reached = 0;
  std::optional<std::string> outcome;
  std::optional<std::string> message;
  auto audio = std::make_unique<ImportAudio>(std::move(recording));
  emit_phase(job, "preparing", 0);

  while (!outcome) {
    if (std::optional<std::string> reason = import_stop_reason(job)) {
      outcome = *reason;
      break;
    }
    // The recording moves into the worker and back; a named closure, as g++ 12 needs.
    auto decode = [audio = std::move(audio), cancel = job.cancel]() mutable {
      CloudDecodeStep step;
      try {
        step.result = decode_to_mono16k(*audio, *cancel);
      } catch (const std::exception&) {
        // No result: the import fails below.
      }
      step.audio = std::move(audio);
      return step;
    };
    CloudDecodeStep decoded = co_await run_blocking(*s.runtime, std::move(decode));
    audio = std::move(decoded.audio);
    if (!decoded.result) {
      outcome = "failed";
    } else if (!*decoded.result) {
      outcome = "failed";
      message = decoded.result->error().message;
    } else if (!**decoded.result) {
      // The end: decoding also ends on a cancel, which this check tells apart.
      if (std::optional<std::string> reason = import_stop_reason(job)) outcome = *reason;
      break;
    } else {
      const DecodedChunk& piece = ***decoded.result;
      if (!wav.write(piece.samples)) {
        outcome = "failed";
        message = std::string(kCouldntSaveAudio);
      } else {
        reached = (piece.start + piece.samples.size()) / kOutputRate;
        emit_phase(job, "preparing", reached);
      }
    }
  }

  (void)wav.finish();
  audio.reset();
  if (outcome) {
    end_cloud_import(job, *outcome, std::move(message), reached);
    co_return;
  }
  update_or_log(job, meetings::set_import_duration(static_cast<double>(reached)));

  std::filesystem::path upload_path;
  bool own_copy = false;
  if (direct_upload) {
    upload_path = *direct_upload;
  } else {
    Result<std::filesystem::path> folder = s.store->meeting_dir(job.user_id, job.meeting_id);
    if (!folder) {
      end_cloud_import(job, "failed", std::nullopt, 0);
      co_return;
    }
    const std::filesystem::path wav_path = *folder / "audio.wav";
    const std::filesystem::path copy_path = *folder / std::string(kUploadCopyName);
    auto convert = [&wav_path, &copy_path]() -> Result<void> {
      try {
        return convert_wav_to_flac(wav_path, copy_path);
      } catch (const std::exception& e) {
        return make_error(e.what());
      }
    };
    Result<void> converted = co_await run_blocking(*s.runtime, convert);
    if (!converted) {
      end_cloud_import(job, "failed", prepare_audio_failure_text(converted.error().message), 0);
      co_return;
    }
    upload_path = copy_path;
    own_copy = true;
  }

  emit_phase(job, "uploading", 0);
  std::vector<std::string> keyterms =
      s.collect_keyterms ? s.collect_keyterms(job.app) : std::vector<std::string>{};
  if (Result<std::filesystem::path> folder = s.store->meeting_dir(job.user_id, job.meeting_id)) {
    if (std::optional<meetings::Meeting> meeting = s.store->read_meeting(*folder);
        meeting && meeting->source_channel) {
      keyterms.insert(keyterms.begin(), *meeting->source_channel);
    }
  }
  UploadResult result = co_await race_upload(job, upload_path, std::move(keyterms), reached);
  if (own_copy) {
    std::error_code ignored;
    std::filesystem::remove(upload_path, ignored);
  }

  if (const auto* reason = std::get_if<std::string>(&result)) {
    end_cloud_import(job, *reason, std::nullopt, 0);
  } else if (const auto* error = std::get_if<Error>(&result)) {
    end_cloud_import(job, "failed", error->message, 0);
  } else {
    // A transcript that cannot be stored must not end "done": the meeting would show as ready
    // with nothing in it and its summary would have nothing to work on.
    Result<void> stored =
        s.store->update_meeting(job.app, job.user_id, job.meeting_id,
                                meetings::set_cloud_transcript(std::get<CloudTranscript>(result)));
    if (!stored) {
      log_meeting_update_failure(stored.error());
      end_cloud_import(job, "failed", stored.error().message, 0);
    } else {
      end_cloud_import(job, "done", std::nullopt, reached);
    }
  }
}

}  // namespace sondrel::import
