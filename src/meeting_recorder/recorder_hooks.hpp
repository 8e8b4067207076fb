#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "meeting_recorder/channel.hpp"
#include "meeting_recorder/live_meeting.hpp"
#include "shell/shell.hpp"

// What the recorder asks of its neighbours: the account, the dictation, the offline engine, the
// import, the recorder window, the screen-hints watcher and the live transcription.
namespace sondrel::meeting_recorder {

using Chunk = std::vector<int16_t>;

// Keeps the local engine loaded while it is held; empty for none.
using LocalActivityGuard = std::shared_ptr<void>;

// What a started recording hands the live transcription task.
struct LiveTranscriptStart {
  shell::Shell* app = nullptr;
  std::string user_id;
  std::string meeting_id;
  std::shared_ptr<LevelHistory> level_history;
  std::shared_ptr<NameSightings> name_sightings;
  bool system_audio = false;
  LocalActivityGuard guard;
  bool cloud = false;
  ChannelReceiver<Chunk> chunks;
  std::thread recorder_thread;  // the task joins it at the end
};

class RecorderHooks {
 public:
  virtual ~RecorderHooks() = default;

  virtual std::optional<std::string> current_account_user_id() = 0;
  // A dictation records the microphone now; the recorder mutes its own microphone meanwhile.
  virtual bool dictation_mic_active() = 0;
  virtual bool offline_is_ready() = 0;
  // For a "local" or "hybrid" recording; `app` is the shell the engine reports to.
  virtual LocalActivityGuard acquire_local_activity(shell::Shell* app) = 0;
  virtual bool import_in_progress() = 0;
  // On the UI thread (posted there by the start).
  virtual void open_recorder_window(shell::Shell* app) = 0;
  // From any thread.
  virtual void close_recorder_window(shell::Shell* app) = 0;
  // Called with the live-meeting lock held; must not take it. `app` hears the watcher's status.
  virtual std::unique_ptr<ScreenHintsHandle> start_screen_hints(
      shell::Shell* app, const std::string& meeting_id, std::shared_ptr<LevelHistory> level_history,
      std::shared_ptr<NameSightings> name_sightings) = 0;
  // Returns at once; the task runs elsewhere.
  virtual void run_live_transcript(LiveTranscriptStart start) = 0;
};

// Every neighbour absent: signed out, no dictation, the local engine never ready, no import, no
// window, no screen hints, and a live task that does nothing, so a recording ends only when it is
// stopped. What a recording that runs alone (a benchmark, a test child) needs.
class AbsentRecorderNeighbours : public RecorderHooks {
 public:
  std::optional<std::string> current_account_user_id() override { return std::nullopt; }
  bool dictation_mic_active() override { return false; }
  bool offline_is_ready() override { return false; }
  LocalActivityGuard acquire_local_activity(shell::Shell*) override { return {}; }
  bool import_in_progress() override { return false; }
  void open_recorder_window(shell::Shell*) override {}
  void close_recorder_window(shell::Shell*) override {}
  std::unique_ptr<ScreenHintsHandle> start_screen_hints(shell::Shell*, const std::string&,
                                                        std::shared_ptr<LevelHistory>,
                                                        std::shared_ptr<NameSightings>) override {
    return nullptr;
  }
  void run_live_transcript(LiveTranscriptStart) override {}
};

}  // namespace sondrel::meeting_recorder
