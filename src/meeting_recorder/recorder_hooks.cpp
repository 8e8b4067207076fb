#include "meeting_recorder/recorder_hooks.hpp"

#include "base/asio.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "meetings/meeting_changes.hpp"
#include "meetings/meeting_store.hpp"

namespace sondrel::meeting_recorder {

std::unique_ptr<ScreenHintsHandle> StandInRecorderHooks::start_screen_hints(
    shell::Shell*, const std::string&, std::shared_ptr<LevelHistory>,
    std::shared_ptr<NameSightings>) {
  return std::make_unique<ScreenHintsHandle>(std::make_shared<std::atomic<bool>>(false),
                                             std::nullopt);
}

void StandInRecorderHooks::run_live_transcript(LiveTranscriptStart start) {
  auto shared = std::make_shared<LiveTranscriptStart>(std::move(start));
  {
    std::lock_guard lock(tasks_mutex_);
    ++running_tasks_;
  }
  asio::post(runtime_.blocking_pool(), [this, shared] {
    finish_recording(std::move(*shared));
    std::lock_guard lock(tasks_mutex_);
    --running_tasks_;
    tasks_done_.notify_all();
  });
}

void StandInRecorderHooks::wait_for_live_tasks() {
  std::unique_lock lock(tasks_mutex_);
  tasks_done_.wait(lock, [&] { return running_tasks_ == 0; });
}

void StandInRecorderHooks::finish_recording(LiveTranscriptStart start) {
  while (start.chunks.receive()) {
  }
  if (start.recorder_thread.joinable()) start.recorder_thread.join();
  const double seconds = static_cast<double>(start.level_history->size()) / 10.0;
  Result<void> stored =
      store_.update_meeting(start.app, start.user_id, start.meeting_id,
                            meetings::finish_recording([seconds](meetings::Meeting& m) {
                              m.duration_seconds = seconds;
                              m.status = "ready";
                            }));
  if (!stored) log_failure("Meetings", "Couldn't finish the recording: " + stored.error().message);
  slot_.clear_live_meeting(start.meeting_id);
  store_.hooks().apply_audio_retention(start.app, start.user_id);
}

}  // namespace sondrel::meeting_recorder
