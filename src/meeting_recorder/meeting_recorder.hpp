#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "bridge/dispatcher.hpp"
#include "meeting_recorder/channel.hpp"
#include "meeting_recorder/live_meeting.hpp"
#include "meeting_recorder/recorder_audio.hpp"
#include "meeting_recorder/recorder_hooks.hpp"
#include "platform/audio_devices.hpp"
#include "platform/file_system.hpp"
#include "shell/shell.hpp"

// The recorder thread: opens the microphone and the computer's sound, and every 100 ms, on an
// absolute schedule, takes one frame of each, levels the microphone, mixes both into
// "audio.wav" and the live task's chunks, records the levels and reports "meeting-recorder". It
// answers its start once, and runs until the stop flag, the 4-hour limit or a failed write.
namespace sondrel::meeting_recorder {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kRecorderStatusEvent = "meeting-recorder";
inline constexpr std::string_view kRecorderThreadName = "meeting-recorder";
inline constexpr std::string_view kMicrophoneUnavailable = "The microphone isn't available.";
inline constexpr std::string_view kMicrophoneFormatUnsupported =
    "This microphone's format isn't supported.";
inline constexpr std::string_view kMicrophoneDidntStart =
    "The microphone didn't start. Check Settings › Microphone and try again.";
inline constexpr std::string_view kNoSpeakers = "No speakers or headphones to record from.";
inline constexpr std::string_view kNoAudioToRecord =
    "Sondrel couldn't record this computer's audio.";
inline constexpr std::string_view kCouldntSaveRecording =
    "Couldn't save the recording on this computer.";
inline constexpr std::string_view kCouldntWriteRecording = "Couldn't write the recording.";
inline constexpr uint64_t kRecordingLimitSamples = 230'400'000;  // 4 hours at 16 kHz

// The recorder's one answer to its start.
struct StartReply {
  bool ready = false;
  bool system_audio = false;  // ready: the computer's sound is recording
  std::string message;        // failed: why
};

// The payload of "meeting-recorder".
struct RecorderStatus {
  std::string meeting_id;
  uint64_t elapsed_seconds = 0;
  float mic_level = 0;
  float system_level = 0;
  bool paused = false;
  bool system_audio = false;
  bool microphone = false;
};
// The web UI's type of the payload. The payload itself is written by recorder_status_text: the
// generic writer would widen the levels to doubles (0.10000000149011612).
template <typename V>
void visit_fields(V& v, RecorderStatus& status) {
  v("meetingId", status.meeting_id);
  v("elapsedSeconds", status.elapsed_seconds);
  v("micLevel", status.mic_level);
  v("systemLevel", status.system_level);
  v("paused", status.paused);
  v("systemAudio", status.system_audio);
  v("microphone", status.microphone);
}
// The fields above in their order; the levels as the shortest text of their 32-bit float.
std::string recorder_status_text(const RecorderStatus& status);

struct RecorderInputs {
  shell::Shell* app = nullptr;
  std::string meeting_id;
  std::filesystem::path wav_path;
  SharedFlag stop_flag;
  SharedFlag pause_flag;
  std::shared_ptr<LevelHistory> level_history;
  bool microphone = true;
  bool system_audio = false;
  ChannelSender<Chunk> chunks;
  ChannelSender<StartReply> start_reply;
};

// What the thread works with; each outlives every recording.
struct RecorderServices {
  platform::AudioHost* audio_host = nullptr;
  platform::FileSystem* files = nullptr;
  Clock* clock = nullptr;
  LiveMeetingSlot* slot = nullptr;
  RecorderHooks* hooks = nullptr;
};

// The thread's body.
void run_meeting_recorder(const RecorderServices& services, RecorderInputs inputs);

// Loopback capture of the default output device into `queue`. Errors: kNoSpeakers, "Unsupported
// call audio format {format}.", or the audio system's text.
Result<std::unique_ptr<platform::InputStream>> open_system_audio_capture(
    platform::AudioHost& host, std::shared_ptr<CaptureQueue> queue);

// How a start gets its recorder thread (tests give one that answers as they script).
class RecorderThreads {
 public:
  virtual ~RecorderThreads() = default;
  // Error: the thread could not be created.
  virtual Result<std::thread> start_recorder(RecorderInputs inputs) = 0;
};

// run_meeting_recorder on a thread named "meeting-recorder".
class AudioRecorderThreads final : public RecorderThreads {
 public:
  explicit AudioRecorderThreads(RecorderServices services) : services_(services) {}
  Result<std::thread> start_recorder(RecorderInputs inputs) override;

 private:
  RecorderServices services_;
};

// Registers "meeting_request_system_audio": "granted", since recording a monitor source needs no
// permission.
void register_system_audio_request(bridge::CommandRegistry& registry);

}  // namespace sondrel::meeting_recorder
