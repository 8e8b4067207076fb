#include "meeting_recorder/live/live_transcript.hpp"

#include <exception>
#include <string>
#include <utility>

#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "meetings/meeting_changes.hpp"
#include "meetings/meeting_store.hpp"

namespace sondrel::meeting_recorder {
namespace {

void emit_import_finished(shell::Shell* app, const std::string& meeting_id) {
  if (app == nullptr) return;
  // Keys in ascending byte order.
  JsonWriter writer;
  writer.begin_object();
  writer.field("meetingId", meeting_id);
  writer.field("outcome", "done");
  writer.end_object();
  (void)app->emit(kImportFinishedEvent, writer.take_text());
}

}  // namespace

void StandInMeetingSummaryStarter::start_meeting_summary(shell::Shell*, const std::string&,
                                                         const std::string& meeting_id) {
  log_info("Meetings", "Meeting summaries are not built yet; " + meeting_id + " gets none.");
}

Task<void> drain_live_chunks(Runtime& runtime, ChannelReceiver<Chunk> chunks) {
  auto receiver = std::make_shared<ChannelReceiver<Chunk>>(std::move(chunks));
  while (co_await next_chunk(runtime, receiver)) {
  }
}

Task<void> finish_live_meeting(const LiveTranscriptServices& services, LiveMeetingContext& context,
                               std::thread& recorder_thread) {
  // What the thread ended with, a fault of its own included, is no concern here.
  auto join = [&recorder_thread] {
    if (recorder_thread.joinable()) recorder_thread.join();
  };
  co_await run_blocking(*services.runtime, std::move(join));
  // Complete now: the recorder thread, the lists' only writer of levels, has ended.
  const FinishedLists lists{.levels = context.level_history->copy(),
                            .sightings = context.name_sightings->copy()};
  if (!services.store->meeting_dir(context.user_id, context.meeting_id)) {
    services.slot->clear_live_meeting(context.meeting_id);
    co_return;
  }
  const double duration = static_cast<double>(lists.levels.size()) / 10.0;
  Result<void> stopped =
      services.store->update_meeting(context.app, context.user_id, context.meeting_id,
                                     meetings::finish_recording([duration](meetings::Meeting& m) {
                                       m.duration_seconds = duration;
                                       m.status = "ready";
                                     }));
  if (!stopped) log_failure("Meetings", "Couldn't update the meeting: " + stopped.error().message);
  services.slot->clear_live_meeting(context.meeting_id);
  emit_import_finished(context.app, context.meeting_id);
  services.summary->start_meeting_summary(context.app, context.user_id, context.meeting_id);
  services.store->hooks().apply_audio_retention(context.app, context.user_id);
}

Task<void> run_live_transcript(const LiveTranscriptServices& services, LiveTranscriptStart start) {
  LiveMeetingContext context{.app = start.app,
                             .store = services.store,
                             .user_id = start.user_id,
                             .meeting_id = start.meeting_id,
                             .level_history = start.level_history,
                             .name_sightings = start.name_sightings,
                             .system_audio = start.system_audio,
                             .own_names = {}};
  MeetingLiveOutput output(context);
  // A live phase that fails still leaves a recording to finish: without its end the meeting
  // would stay "recording" and the slot full until the next start of the program.
  try {
    if (start.cloud) {
      co_await services.cloud_phase(start.app, std::move(start.chunks), output);
    } else {
      co_await run_local_live_phase(*services.runtime, *services.local, start.app,
                                    std::move(start.chunks), output);
    }
  } catch (const std::exception& error) {
    log_failure("Meetings", std::string("Live transcription stopped: ") + error.what());
  }
  co_await finish_live_meeting(services, context, start.recorder_thread);
  start.guard.reset();
}

void LiveTranscriptTasks::run_live_transcript(LiveTranscriptStart start) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  services_.runtime->spawn(run_counted(std::move(start)));
}

Task<void> LiveTranscriptTasks::run_counted(LiveTranscriptStart start) {
  // Counted down however the task ends: finished, failed, or destroyed with the runtime.
  struct Done {
    LiveTranscriptTasks& tasks;
    ~Done() {
      std::lock_guard lock(tasks.mutex_);
      --tasks.running_;
      tasks.done_.notify_all();
    }
  } done{*this};
  co_await meeting_recorder::run_live_transcript(services_, std::move(start));
}

void LiveTranscriptTasks::wait_for_live_tasks() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace sondrel::meeting_recorder
