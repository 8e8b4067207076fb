#include "meeting_audio/audio_worker.hpp"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <system_error>

#include "base/log.hpp"
#include "base/text.hpp"
#include "meeting_audio/aac_writer.hpp"
#include "meeting_audio/levelling.hpp"
#include "meeting_audio/upsampler.hpp"
#include "meeting_audio/wav_file.hpp"

namespace sondrel::meeting_audio {

namespace fs = std::filesystem;

namespace {

std::thread start_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

bool m4a_length_matches(double m4a_seconds, double wav_seconds) {
  return std::fabs(m4a_seconds - wav_seconds) <= wav_seconds * 0.002 + 1.0;
}

std::string length_mismatch_text(double m4a_seconds, double wav_seconds) {
  char text[96];
  std::snprintf(text, sizeof text, "the M4A is %.1f s, the WAV %.1f s", m4a_seconds, wav_seconds);
  return text;
}

MeetingAudioWorker::MeetingAudioWorker(ThreadStarter start_thread)
    : start_thread_(start_thread ? std::move(start_thread) : ThreadStarter(start_std_thread)) {}

MeetingAudioWorker::~MeetingAudioWorker() {
  wait_until_idle();
  if (thread_.joinable()) thread_.join();
}

void MeetingAudioWorker::queue_meeting_audio(shell::Shell* app, std::string_view user_id) {
  std::unique_lock lock(worker_lock_);
  if (running_) {
    pending_ = AudioJob{app, std::string(user_id)};
    return;
  }
  running_ = true;
  // The last thread has handed over and is ending; it takes the lock no more.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = start_thread_([this, job = AudioJob{app, std::string(user_id)}]() mutable {
      pthread_setname_np(pthread_self(), std::string(kMeetingAudioThreadName).c_str());
      run_audio_worker(std::move(job));
    });
  } catch (const std::system_error&) {
    // No thread, no sweep: the request is dropped and the next one tries again.
    running_ = false;
    idle_.notify_all();
  }
}

void MeetingAudioWorker::run_audio_worker(AudioJob job) {
  while (true) {
    finish_meeting_audio(job.app, job.user_id);
    std::lock_guard lock(worker_lock_);
    if (!pending_) {
      running_ = false;
      idle_.notify_all();
      return;
    }
    job = std::move(*pending_);
    pending_.reset();
  }
}

void MeetingAudioWorker::wait_until_idle() {
  std::unique_lock lock(worker_lock_);
  idle_.wait(lock, [this] { return !running_; });
}

bool MeetingAudioWorker::has_failed(std::string_view meeting_id) const {
  std::lock_guard lock(failed_lock_);
  return failed_.find(meeting_id) != failed_.end();
}

void MeetingAudioWorker::finish_meeting_audio(shell::Shell* app, std::string_view user_id) {
  if (store_ == nullptr) return;
  meetings::MeetingStore& store = *store_;
  platform::FileSystem& files = store.files();
  Result<fs::path> root = store.meetings_root(user_id);
  if (!root) return;
  Result<std::vector<std::string>> names = files.list_folder(*root);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!meetings::has_meeting_id_form(name)) continue;
    const fs::path folder = *root / name;
    Result<platform::FileStatus> wav =
        files.status(folder / std::string(meetings::kAudioWavFileName));
    if (!wav || !wav->regular) continue;
    if (store.import_has_meeting(name) || store.recorder_has_meeting(name)) continue;
    if (has_failed(name)) continue;
    // Read without the store lock: the store replaces the document whole.
    std::optional<meetings::Meeting> meeting = store.read_meeting(folder);
    if (!meeting) continue;
    if (meeting->status == "recording" || meeting->status == "transcribing") continue;

    Result<void> finished = finish_one_meeting(folder, meeting->source);
    if (finished) {
      store.emit_meeting_updated(app, name);
    } else {
      log_failure("Meetings", "Kept the WAV for " + name + ": " + finished.error().message);
      std::lock_guard lock(failed_lock_);
      failed_.insert(name);
    }
  }
}

Result<void> MeetingAudioWorker::finish_one_meeting(const fs::path& folder,
                                                    std::string_view source) {
  return finish_meeting_folder(store_->files(), folder, source,
                               [&] { return store_->lock_meeting_audio(folder); });
}

Result<void> finish_meeting_folder(platform::FileSystem& files, const fs::path& folder,
                                   std::string_view source, const AudioLock& audio_lock) {
  const fs::path wav = folder / std::string(meetings::kAudioWavFileName);
  const fs::path levelled = folder / std::string(meetings::kLevelledWavFileName);
  const fs::path part = folder / std::string(meetings::kPartialM4aFileName);
  const fs::path m4a = folder / std::string(meetings::kAudioM4aFileName);

  // From here on, whatever happens, no temporary file outlives the meeting's turn.
  struct Cleanup {
    platform::FileSystem& files;
    const fs::path& levelled;
    const fs::path& part;
    ~Cleanup() {
      (void)files.remove(levelled);
      (void)files.remove(part);
    }
  } cleanup{files, levelled, part};

  double wav_seconds = 0;
  {
    const WavReader original = SONDREL_TRY(WavReader::open(files, wav));
    const WavFormat& format = original.format();
    wav_seconds =
        static_cast<double>(original.sample_count() / format.channels) / format.sample_rate;
  }

  fs::path input = wav;
  if (source == "recording") {
    SONDREL_TRY(level_meeting_wav(files, wav, levelled));
    input = levelled;
  }
  {
    WavReader reader = SONDREL_TRY(WavReader::open(files, input));
    if (reader.format() != WavFormat{.channels = 1, .sample_rate = 16000, .bits_per_sample = 16}) {
      return make_error(std::string(kUnexpectedWavFormat), ErrorCode::invalid_input);
    }
    UpsampledWavSource upsampled(reader);
    SONDREL_TRY(write_aac_m4a(files, part, kM4aSampleRate, upsampled));
  }
  std::optional<double> m4a_length = m4a_seconds(files, part);
  if (!m4a_length) return make_error(std::string(kM4aUnreadable), ErrorCode::invalid_input);
  if (!m4a_length_matches(*m4a_length, wav_seconds)) {
    return make_error(length_mismatch_text(*m4a_length, wav_seconds), ErrorCode::invalid_input);
  }

  // A deletion of the meeting's audio waits for these two steps, or they for it.
  std::unique_lock audio = audio_lock();
  SONDREL_TRY(files.rename(part, m4a));
  // The M4A's name is durable before the WAV's removal can be.
  (void)files.sync_folder(folder);
  Result<void> removed = files.remove(wav);
  if (!removed) {
    if (removed.error().code == ErrorCode::not_found) {
      (void)files.remove(m4a);
      return make_error(std::string(kAudioDeletedMeanwhile), ErrorCode::not_found);
    }
    return removed;
  }
  return {};
}

}  // namespace sondrel::meeting_audio
