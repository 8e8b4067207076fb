#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "meetings/meeting_store.hpp"
#include "shell/shell.hpp"

// How long the audio of finished meetings stays on this computer ("meetingAudioRetention" in
// "settings.json"); transcripts and summaries stay in any case.
namespace sondrel::meetings {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kAudioRetentionKey = "meetingAudioRetention";
inline constexpr uint64_t kThirtyDaysMs = 2'592'000'000;

// The audio finishing worker's queue: finishes recordings still waiting as "audio.wav".
class MeetingAudioQueue {
 public:
  virtual ~MeetingAudioQueue() = default;
  // Returns at once.
  virtual void queue_meeting_audio(shell::Shell* app, std::string_view user_id) = 0;
};

// Deletes the audio of the account's meetings that the setting says are old enough ("30d": last
// modified at least 30 days ago by the store's clock; "none": every meeting not live), one
// "meeting-updated" per deletion, then queues the audio finishing worker whatever happened.
// "meeting.json" is left as it is. Never fails; every failure is silent.
void apply_audio_retention(MeetingStore& store, MeetingAudioQueue& queue, shell::Shell* app,
                           std::string_view user_id);

// The store's hooks with the real retention; the rest are the stand-ins. `store` is set once the
// store that uses these hooks exists.
class AudioRetentionHooks : public StandInMeetingStoreHooks {
 public:
  explicit AudioRetentionHooks(MeetingAudioQueue& queue) : queue_(queue) {}
  void attach(MeetingStore& store) { store_ = &store; }
  void apply_audio_retention(shell::Shell* app, std::string_view user_id) override {
    if (store_ != nullptr) meetings::apply_audio_retention(*store_, queue_, app, user_id);
  }

 private:
  MeetingAudioQueue& queue_;
  MeetingStore* store_ = nullptr;
};

// The command: the store's retention for the signed-in account; signed out, nothing at all.
void meetings_apply_audio_retention(MeetingStore& store, shell::Shell* app,
                                    const std::optional<std::string>& user_id);

}  // namespace sondrel::meetings
