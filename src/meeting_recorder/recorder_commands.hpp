#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json_fields.hpp"
#include "base/result.hpp"
#include "bridge/dispatcher.hpp"
#include "meeting_recorder/live_meeting.hpp"
#include "meeting_recorder/meeting_recorder.hpp"
#include "meeting_recorder/recorder_hooks.hpp"
#include "meetings/meeting_store.hpp"
#include "platform/time_zone.hpp"
#include "shell/shell.hpp"

// The web UI's recorder commands: start, stop, pause, the live check, the screen-hints switch and
// naming the latest other speaker. A start ties the recorder together: the meeting in the store,
// the recorder thread and its first answer, the "recording" mark, the watcher, the slot, the live
// task and the recorder window.
//
// The commands run synchronously on the thread that calls them; a start waits up to 10 s for its
// recorder. C++ mutexes cannot be left poisoned, so the slot's lock is always usable.
namespace sondrel::meeting_recorder {

inline constexpr std::string_view kVantorOff = "vantor-off";
inline constexpr std::string_view kWaitForImport =
    "Wait for the recording you're importing to finish.";
inline constexpr std::string_view kAlreadyRecording = "A meeting is already recording.";
inline constexpr std::string_view kMicrophoneOnlyNotice =
    "Recording your microphone only. Allow system audio to also record people on a call.";
inline constexpr std::string_view kNoMeetingLive = "No meeting is live.";
inline constexpr std::string_view kPausedEvent = "meeting-recorder-paused";
inline constexpr std::string_view kScreenHintsSetting = "meetingScreenHints";
inline constexpr std::chrono::seconds kStartReplyWait{10};
inline constexpr size_t kMaxSpeakerNameChars = 60;

struct RecordStartReply {
  std::string meeting_id;
  std::optional<std::string> notice;
  friend bool operator==(const RecordStartReply&, const RecordStartReply&) = default;
};
template <typename V>
void visit_fields(V& v, RecordStartReply& reply) {
  v("meetingId", reply.meeting_id);
  v("notice", reply.notice);
}

struct RecorderActive {
  std::string meeting_id;
  bool paused = false;
  bool system_audio = false;
  friend bool operator==(const RecorderActive&, const RecorderActive&) = default;
};
template <typename V>
void visit_fields(V& v, RecorderActive& active) {
  v("meetingId", active.meeting_id);
  v("paused", active.paused);
  v("systemAudio", active.system_audio);
}

// "Meeting" (or "Computer audio" without the microphone), ", ", then the local time as
// "%b %-d at %-I:%M %p" with English month names and AM/PM whatever the locale. The zone is the
// named one, else the C library's local time.
std::string default_meeting_title(bool microphone, Clock::SystemTime now,
                                  const std::optional<std::string>& time_zone_name);

// "settings.json" holds JSON true under "meetingScreenHints"; anything else, or no store, false.
bool screen_hints_enabled(shell::Shell* app);

struct RecorderCommandsEnvironment {
  meetings::MeetingStore* store = nullptr;
  LiveMeetingSlot* slot = nullptr;
  RecorderHooks* hooks = nullptr;
  RecorderThreads* threads = nullptr;
  Clock* clock = nullptr;
  platform::TimeZone* time_zone = nullptr;  // null: the C library's local time
};

class RecorderCommands {
 public:
  explicit RecorderCommands(RecorderCommandsEnvironment environment) : env_(environment) {}

  Result<RecordStartReply> meeting_record_start(shell::Shell* app, bool system_audio,
                                                std::string_view mode,
                                                std::optional<bool> microphone);
  void meeting_record_stop(shell::Shell* app);
  void meeting_record_pause(shell::Shell* app, bool paused);
  std::optional<RecorderActive> meeting_recorder_active();
  void meeting_screen_hints_set(shell::Shell* app, bool enabled);
  Result<void> meeting_name_latest_others(shell::Shell* app, std::string_view name);

  // Posts open_recorder_window to the UI thread; returns at once.
  void show_recorder_window(shell::Shell* app);

 private:
  // The start's undo: stop flag, join, folder removed, "meeting-updated", slot released.
  void undo_start(shell::Shell* app, uint64_t reservation, const meetings::CreatedMeeting& created,
                  const SharedFlag& stop_flag, std::thread& recorder);

  RecorderCommandsEnvironment env_;
};

// Registers the six commands and "meeting_request_system_audio".
void register_recorder_commands(bridge::CommandRegistry& registry, RecorderCommands& commands);

}  // namespace sondrel::meeting_recorder
