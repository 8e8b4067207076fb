#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/core.hpp"
#include "app/dictation_services.hpp"
#include "import/import_job.hpp"

namespace sondrel::meetings {
class MeetingStore;
}

namespace sondrel::app {

// Meeting summaries are not built yet: each start is recorded and nothing else happens.
class StandInMeetingSummary {
 public:
  void start_meeting_summary(const std::string& user_id, const std::string& meeting_id);
  // "start_meeting_summary <user> <meeting>" per start, oldest first.
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// What the import reaches beyond the core: the recorder's live state and the meeting store's
// audio retention live in modules the application wiring sees.
struct ImportNeighbours {
  meetings::MeetingStore* store = nullptr;
  DictationServices* dictation = nullptr;
  std::function<import::LiveMeetingState()> live_meeting;
  std::function<void(shell::Shell*, const std::string& user_id)> apply_audio_retention;
  StandInMeetingSummary* summary = nullptr;
};

// The import's services on the core: its runtime, clock, import slot, account gate and offline
// engine (transcriptions carry no reset epoch, so a dictation press never aborts one).
import::ImportServices make_import_services(Core& core, ImportNeighbours neighbours);

}  // namespace sondrel::app
