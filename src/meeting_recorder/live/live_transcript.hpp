#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime.hpp"
#include "meeting_recorder/channel.hpp"
#include "meeting_recorder/live/live_paragraphs.hpp"
#include "meeting_recorder/live/local_live_phase.hpp"
#include "meeting_recorder/live_meeting.hpp"
#include "meeting_recorder/live_transcript_output.hpp"
#include "meeting_recorder/recorder_hooks.hpp"
#include "shell/shell.hpp"

namespace sondrel::meetings {
class MeetingStore;
}

// The live transcription task of one recording, from its first chunk to the finished meeting:
// the cloud or the local live phase, then the end of the recording (the recorder thread joined,
// the meeting's length and status, the slot emptied, "import-finished", the summary and the
// audio retention).
namespace sondrel::meeting_recorder {

inline constexpr std::string_view kImportFinishedEvent = "import-finished";

// The live phase of a "cloud" recording: takes `chunks` until the channel closes (or drops them
// when it gives up) and writes what it hears to `output`; returns when the live phase is over.
using CloudLivePhase = std::function<Task<void>(shell::Shell* app, ChannelReceiver<Chunk> chunks,
                                                LiveTranscriptOutput& output)>;

// Meeting AI's summary job: returns at once.
class MeetingSummaryStarter {
 public:
  virtual ~MeetingSummaryStarter() = default;
  virtual void start_meeting_summary(shell::Shell* app, const std::string& user_id,
                                     const std::string& meeting_id) = 0;
};

// Until meeting summaries exist: one "[Meetings]" line per finished recording.
class StandInMeetingSummaryStarter final : public MeetingSummaryStarter {
 public:
  void start_meeting_summary(shell::Shell* app, const std::string& user_id,
                             const std::string& meeting_id) override;
};

// Everything the task reaches; all outlive every task.
struct LiveTranscriptServices {
  meetings::MeetingStore* store = nullptr;
  LiveMeetingSlot* slot = nullptr;
  Runtime* runtime = nullptr;
  LocalTranscriber* local = nullptr;
  MeetingSummaryStarter* summary = nullptr;
  CloudLivePhase cloud_phase;
};

// What the live phase leaves the end of the recording: the lists as the recording ended.
struct FinishedLists {
  std::vector<LevelEntry> levels;
  std::vector<NameSighting> sightings;
};

// The whole task: the live phase chosen once by `start.cloud`, then finish_live_meeting. The
// local guard is held until the task ends.
Task<void> run_live_transcript(const LiveTranscriptServices& services, LiveTranscriptStart start);

// The end of the recording, once its live phase is over.
Task<void> finish_live_meeting(const LiveTranscriptServices& services, LiveMeetingContext& context,
                               std::thread& recorder_thread);

// Takes and discards every chunk until the channel closes.
Task<void> drain_live_chunks(Runtime& runtime, ChannelReceiver<Chunk> chunks);

// Starts each recording's task on the runtime and knows how many are still running.
class LiveTranscriptTasks {
 public:
  explicit LiveTranscriptTasks(LiveTranscriptServices services) : services_(std::move(services)) {}

  // Returns at once.
  void run_live_transcript(LiveTranscriptStart start);
  // Until every task handed over has ended (at the end of the run, after a stop).
  void wait_for_live_tasks();

 private:
  Task<void> run_counted(LiveTranscriptStart start);

  LiveTranscriptServices services_;
  std::mutex mutex_;
  std::condition_variable done_;
  int running_ = 0;  // guarded by mutex_
};

}  // namespace sondrel::meeting_recorder
