#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "meetings/audio_retention.hpp"
#include "meetings/meeting_store.hpp"
#include "shell/shell.hpp"

// The audio finishing worker: turns each finished meeting's "audio.wav" into a verified
// "audio.m4a" (recordings levelled first, everything upsampled to 48 kHz and encoded as AAC), on
// one background thread, one account's meetings per sweep. The WAV goes only after the M4A has
// been read back and found as long as it.
namespace sondrel::meeting_audio {

inline constexpr std::string_view kMeetingAudioThreadName = "meeting-audio";
inline constexpr std::string_view kM4aUnreadable = "the M4A couldn't be read back";
inline constexpr std::string_view kAudioDeletedMeanwhile = "the audio was deleted meanwhile";
inline constexpr uint32_t kM4aSampleRate = 48000;

struct AudioJob {
  shell::Shell* app = nullptr;
  std::string user_id;
};

// Starts a thread running `body`; throws std::system_error when it cannot (as std::thread does).
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Whether an M4A of `m4a_seconds` may stand for a WAV of `wav_seconds`: within 0.2 % and 1 s.
bool m4a_length_matches(double m4a_seconds, double wav_seconds);
// "the M4A is {:.1} s, the WAV {:.1} s"
std::string length_mismatch_text(double m4a_seconds, double wav_seconds);

using AudioLock = std::function<std::unique_lock<std::mutex>()>;
// Finishes one meeting folder holding "audio.wav" (`source` its document's source): levelled when
// recorded, upsampled, encoded, read back, then "audio.m4a" replaces the WAV, with `audio_lock`'s
// lock held around that rename and the WAV's removal.
Result<void> finish_meeting_folder(platform::FileSystem& files, const std::filesystem::path& folder,
                                   std::string_view source, const AudioLock& audio_lock);

// Threads: any. The worker lock guards `running` and the pending job, and is held only briefly;
// the failed list has its own lock.
class MeetingAudioWorker final : public meetings::MeetingAudioQueue {
 public:
  explicit MeetingAudioWorker(ThreadStarter start_thread = {});
  // Waits for a running sweep to end; no job may be queued meanwhile.
  ~MeetingAudioWorker() override;
  MeetingAudioWorker(const MeetingAudioWorker&) = delete;
  MeetingAudioWorker& operator=(const MeetingAudioWorker&) = delete;

  // The store the sweeps work in; set once, before the first job.
  void attach(meetings::MeetingStore& store) { store_ = &store; }

  // Asks for a sweep of the account's meetings and returns at once. While a sweep runs, the job
  // waits in the one pending slot (the latest request wins). When no thread can be started, the
  // request is dropped.
  void queue_meeting_audio(shell::Shell* app, std::string_view user_id) override;
  // One sweep of the account's meetings folder; the worker thread's work.
  void finish_meeting_audio(shell::Shell* app, std::string_view user_id);
  // Finishes one meeting folder ("audio.wav" present, `source` its document's source).
  Result<void> finish_one_meeting(const std::filesystem::path& folder, std::string_view source);

  // Until no sweep runs and none is pending.
  void wait_until_idle();
  bool has_failed(std::string_view meeting_id) const;

 private:
  void run_audio_worker(AudioJob job);

  meetings::MeetingStore* store_ = nullptr;
  ThreadStarter start_thread_;
  mutable std::mutex worker_lock_;
  std::condition_variable idle_;
  bool running_ = false;
  std::optional<AudioJob> pending_;
  std::thread thread_;
  mutable std::mutex failed_lock_;
  std::set<std::string, std::less<>> failed_;
};

}  // namespace sondrel::meeting_audio
