#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "meeting_recorder/live/live_transcript.hpp"
#include "meetings/meeting_changes.hpp"
#include "meetings/store_fixture.hpp"
#include "support/run_task.hpp"

// A recording meeting in a private store with its live context, a scripted local engine and
// the chunks a recording sends.
namespace sondrel::meeting_recorder::testing {

using meetings::testing::kUserId;

// Answers from a list in order (an empty list fails) and keeps every recording it got.
class ScriptedTranscriber final : public LocalTranscriber {
 public:
  std::string recognition_hints(shell::Shell*) override {
    std::lock_guard lock(mutex);
    ++hint_builds;
    return "hints";
  }
  Task<Result<std::string>> transcribe_local_chunk(std::string wav, std::string hints) override {
    Result<std::string> answer = make_error("no answer scripted");
    {
      std::lock_guard lock(mutex);
      wavs.push_back(std::move(wav));
      hints_sent.push_back(std::move(hints));
      if (!answers.empty()) {
        answer = std::move(answers.front());
        answers.pop_front();
      }
    }
    co_return answer;
  }

  std::mutex mutex;
  std::deque<Result<std::string>> answers;
  std::vector<std::string> wavs;
  std::vector<std::string> hints_sent;
  int hint_builds = 0;
};

// A chunk of `n` samples alternating +amplitude and -amplitude.
inline Chunk tone_chunk(int16_t amplitude, size_t n = 1600) {
  Chunk chunk(n);
  for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<int16_t>(i % 2 ? -amplitude : amplitude);
  return chunk;
}

// Runs of equal chunks: (count, amplitude).
inline std::vector<Chunk> chunk_runs(std::vector<std::pair<int, int16_t>> runs) {
  std::vector<Chunk> chunks;
  for (auto [count, amplitude] : runs) {
    for (int i = 0; i < count; ++i) chunks.push_back(tone_chunk(amplitude));
  }
  return chunks;
}

// A closed channel holding `chunks`.
inline ChannelReceiver<Chunk> sent_chunks(const std::vector<Chunk>& chunks) {
  auto [sender, receiver] = make_channel<Chunk>();
  for (const Chunk& chunk : chunks) sender.send(chunk);
  return std::move(receiver);
}

inline std::vector<int16_t> wav_samples(const std::string& wav) {
  std::vector<int16_t> out;
  for (size_t i = 44; i + 1 < wav.size(); i += 2) {
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(wav[i]) |
                                       (static_cast<uint8_t>(wav[i + 1]) << 8)));
  }
  return out;
}

struct LiveMeetingFixture {
  meetings::testing::StoreFixture store;
  Runtime runtime;
  std::string meeting_id;
  LiveMeetingContext context;

  explicit LiveMeetingFixture(bool system_audio = true,
                              meetings::MeetingMode mode = meetings::MeetingMode::local) {
    Result<meetings::CreatedMeeting> created =
        store.store->create_meeting(&store.shell, kUserId, "Meeting", 1000, "recording", mode);
    EXPECT_TRUE(created);
    meeting_id = created->id;
    EXPECT_TRUE(store.store->update_meeting(&store.shell, kUserId, meeting_id,
                                            meetings::mark_recording_started(true, system_audio)));
    store.shell.clear_emitted();
    context = {.app = &store.shell,
               .store = store.store.get(),
               .user_id = std::string(kUserId),
               .meeting_id = meeting_id,
               .level_history = std::make_shared<LevelHistory>(),
               .name_sightings = std::make_shared<NameSightings>(),
               .system_audio = system_audio,
               .own_names = {}};
  }
  meetings::Meeting meeting() { return store.stored(meeting_id); }
};

}  // namespace sondrel::meeting_recorder::testing
