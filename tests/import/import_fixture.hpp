#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "import/import_job.hpp"
#include "meetings/store_fixture.hpp"

// An import's neighbours, scripted: a store in a private folder, a manual clock, a signed-in
// user, a ready local engine, no dictation, no recording, and a transcriber that answers from
// a list. Summary starts and retention runs are recorded.
namespace sondrel::import::testing {

using meetings::testing::kUserId;

struct ImportFixture {
  meetings::testing::StoreFixture store;
  Runtime runtime;
  ActiveImport slot;
  ImportServices services;

  std::mutex mutex;  // guards what follows
  std::optional<std::string> user{std::string(kUserId)};
  bool engine_ready = true;
  bool dictating = false;
  uint64_t finishing = 0;
  LiveMeetingState live;
  std::vector<std::string> summaries;  // "user meeting"
  std::vector<std::string> retention;  // user ids
  int guards_held = 0;
  std::deque<Result<std::string>> transcripts;  // answers in order; an empty list fails
  std::vector<std::string> hints_sent;
  std::function<void()> during_transcription;  // runs inside each attempt

  template <typename F>
  auto locked(F f) {
    std::lock_guard lock(mutex);
    return f();
  }

  ImportFixture() {
    services.runtime = &runtime;
    services.clock = &store.clock;
    services.store = store.store.get();
    services.slot = &slot;
    services.current_account_user_id = [this] { return locked([&] { return user; }); };
    services.offline_is_ready = [this] { return locked([&] { return engine_ready; }); };
    services.is_dictation_recording = [this] { return locked([&] { return dictating; }); };
    services.finishing_session_id = [this] { return locked([&] { return finishing; }); };
    services.live_meeting = [this] { return locked([&] { return live; }); };
    services.start_meeting_summary = [this](shell::Shell*, const std::string& u,
                                            const std::string& m) {
      locked([&] { summaries.push_back(u + " " + m); });
    };
    services.apply_audio_retention = [this](shell::Shell*, const std::string& u) {
      locked([&] { retention.push_back(u); });
    };
    services.acquire_local_activity = [this](shell::Shell*) -> std::shared_ptr<void> {
      locked([&] { ++guards_held; });
      return std::shared_ptr<void>(nullptr, [this](void*) { locked([&] { --guards_held; }); });
    };
    services.recognition_hints = [](shell::Shell*) { return std::string("hints"); };
    services.transcribe_local_chunk = [this](std::string wav,
                                             std::string hints) -> Task<Result<std::string>> {
      return transcribe(std::move(wav), std::move(hints));
    };
  }

  Task<Result<std::string>> transcribe(std::string, std::string hints) {
    std::function<void()> hook;
    Result<std::string> answer = make_error("no answer scripted");
    locked([&] {
      hints_sent.push_back(hints);
      hook = during_transcription;
      if (!transcripts.empty()) {
        answer = std::move(transcripts.front());
        transcripts.pop_front();
      }
    });
    if (hook) hook();
    co_return answer;
  }

  // A new import meeting and its job, the slot filled as a start command leaves it.
  ImportJob start_job(bool cloud = false, std::optional<uint64_t> declared = std::nullopt) {
    Result<meetings::CreatedMeeting> created = store.store->create_meeting(
        &store.shell, kUserId, "talk", 1000, "import", meetings::MeetingMode::local);
    EXPECT_TRUE(created);
    ImportJob job;
    job.declared_duration = declared;
    job.app = &store.shell;
    job.services = &services;
    job.user_id = std::string(kUserId);
    job.meeting_id = created ? created->id : "";
    auto held = slot.lock();
    job.cancel = slot.fill(held, job.meeting_id);
    job.cloud = cloud;
    return job;
  }

  meetings::Meeting meeting(const ImportJob& job) { return store.stored(job.meeting_id); }

  std::vector<nlohmann::json> events(std::string_view name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : store.shell.emitted(name)) {
      EXPECT_FALSE(e.target) << "sent to one window only";
      out.push_back(nlohmann::json::parse(e.payload));
    }
    return out;
  }
  std::vector<std::string> event_texts(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : store.shell.emitted(name)) out.push_back(e.payload);
    return out;
  }
};

}  // namespace sondrel::import::testing
