#include "import/import_job.hpp"

#include <gtest/gtest.h>

#include "import/import_audio.hpp"
#include "import_fixture.hpp"
#include "support/run_task.hpp"

namespace sondrel::import {
namespace {

using testing::ImportFixture;

TEST(PositionText, MinutesAndHours) {
  struct Case {
    uint64_t s;
    const char* text;
  };
  for (auto [s, text] : {Case{0, ""}, Case{30, " at 0:30"}, Case{65, " at 1:05"},
                         Case{600, " at 10:00"}, Case{3599, " at 59:59"}, Case{3600, " at 1:00:00"},
                         Case{3725, " at 1:02:05"}, Case{36000, " at 10:00:00"}}) {
    EXPECT_EQ(position_text(s), text) << s;
  }
}

TEST(FinishImport, StatusForEveryOutcomeAndPosition) {
  const std::string unreadable(kUnreadableFile);
  const std::string save = "Couldn't save the audio on this computer.";
  struct Case {
    const char* outcome;
    std::optional<std::string> message;
    uint64_t seconds;
    const char* status;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"done", std::nullopt, 0, "ready", std::nullopt},
      {"done", "dropped", 3725, "ready", std::nullopt},
      {"failed", std::nullopt, 0, "failed", unreadable},
      {"failed", save, 0, "failed", save},
      {"failed", std::nullopt, 65, "failed", unreadable + " Stopped at 1:05."},
      {"failed", save, 600, "failed", save + " Stopped at 10:00."},
      {"failed", save, 3725, "failed", save + " Stopped at 1:02:05."},
      {"account", std::nullopt, 0, "stopped", "Stopped because the account changed."},
      {"account", "dropped", 65, "stopped", "Stopped at 1:05 because the account changed."},
      {"account", std::nullopt, 3725, "stopped", "Stopped at 1:02:05 because the account changed."},
      {"cancelled", std::nullopt, 0, "stopped", "Stopped before the transcript was ready."},
      {"cancelled", std::nullopt, 65, "stopped", "Stopped at 1:05."},
      {"cancelled", "dropped", 600, "stopped", "Stopped at 10:00."},
      {"cancelled", std::nullopt, 3725, "stopped", "Stopped at 1:02:05."},
      {"stopped", std::nullopt, 0, "stopped", "Vantor was turned off."},
      {"stopped", "dropped", 30, "stopped", "Vantor was turned off at 0:30."},
      {"stopped", std::nullopt, 600, "stopped", "Vantor was turned off at 10:00."},
      {"stopped", std::nullopt, 3725, "stopped", "Vantor was turned off at 1:02:05."},
  };
  for (const Case& c : cases) {
    ImportFixture f;
    ImportJob job = f.start_job();
    finish_import(job, c.outcome, c.message, c.seconds);
    const std::string label = std::string(c.outcome) + " " + std::to_string(c.seconds);
    meetings::Meeting m = f.meeting(job);
    EXPECT_EQ(m.status, c.status) << label;
    EXPECT_EQ(m.status_message, c.text) << label;
    EXPECT_FALSE(f.slot.import_in_progress()) << label;
    EXPECT_EQ(f.retention, std::vector<std::string>{std::string(testing::kUserId)}) << label;
    EXPECT_EQ(f.summaries.size(), std::string(c.outcome) == "done" ? 1u : 0u) << label;
    EXPECT_EQ(f.event_texts(kImportFinishedEvent),
              std::vector<std::string>{R"({"meetingId":")" + job.meeting_id + R"(","outcome":")" +
                                       c.outcome + "\"}"})
        << label;
  }
}

TEST(FinishImport, AFailedStatusWriteStillEndsTheImport) {
  ImportFixture f;
  ImportJob job = f.start_job();
  f.store.faulty->fail_nth(
      {platform::FileOp::open, platform::FileOp::write, platform::FileOp::rename}, 1, EIO);
  ::testing::internal::CaptureStderr();
  finish_import(job, "done", std::nullopt, 10);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(f.store.faulty->fault_fired());
  EXPECT_NE(err.find("[Import] Couldn't update meeting: "), std::string::npos) << err;
  EXPECT_EQ(f.meeting(job).status, "transcribing");  // as it was created
  EXPECT_FALSE(f.slot.import_in_progress());
  EXPECT_EQ(f.retention.size(), 1u);
  EXPECT_EQ(f.summaries.size(), 1u);
  EXPECT_EQ(f.events(kImportFinishedEvent).size(), 1u);
}

TEST(FinishImport, AnEmptySlotStaysEmptyAndTheEndIsSent) {
  ImportFixture f;
  ImportJob job = f.start_job();
  f.slot.clear_import_slot();
  finish_import(job, "cancelled", std::nullopt, 0);
  EXPECT_FALSE(f.slot.import_in_progress());
  EXPECT_EQ(f.events(kImportFinishedEvent).size(), 1u);
}

TEST(ImportStopReason, OrderOfReasons) {
  struct Case {
    const char* name;
    std::optional<std::string> user;
    bool cancelled, cloud, ready;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"running", std::string(testing::kUserId), false, false, true, std::nullopt},
      {"signed out", std::nullopt, false, false, true, "account"},
      {"other user", "user-2", false, false, true, "account"},
      {"signed out and cancelled", std::nullopt, true, false, false, "account"},
      {"cancelled, engine off", std::string(testing::kUserId), true, false, false, "cancelled"},
      {"engine off", std::string(testing::kUserId), false, false, false, "stopped"},
      {"cloud, engine off", std::string(testing::kUserId), false, true, false, std::nullopt},
      {"cloud, cancelled", std::string(testing::kUserId), true, true, false, "cancelled"},
  };
  for (const Case& c : cases) {
    ImportFixture f;
    ImportJob job = f.start_job(c.cloud);
    f.user = c.user;
    f.engine_ready = c.ready;
    job.cancel->store(c.cancelled);
    EXPECT_EQ(import_stop_reason(job), c.reason) << c.name;
  }
}

TEST(PauseForDictation, WaitsForTheDictationWithOnePairOfEvents) {
  ImportFixture f;
  ImportJob job = f.start_job(false, 90);
  // Nobody dictates: no event.
  EXPECT_EQ(sondrel::testing::run_task(f.runtime, pause_for_dictation(job, 0)), std::nullopt);
  EXPECT_TRUE(f.events(kImportProgressEvent).empty());

  f.locked([&] { f.dictating = true; });
  auto waiting = f.runtime.spawn_future(pause_for_dictation(job, 40));
  ASSERT_TRUE(f.store.clock.wait_for_sleepers(1));
  // The dictation's text is still being pasted after its recording ends.
  f.locked([&] {
    f.dictating = false;
    f.finishing = 7;
  });
  f.store.clock.advance(kDictationRecheck);
  ASSERT_TRUE(f.store.clock.wait_for_sleepers(1));
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  f.locked([&] { f.finishing = 0; });
  f.store.clock.advance(kDictationRecheck);
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_EQ(
      f.event_texts(kImportProgressEvent),
      (std::vector<std::string>{
          R"({"meetingId":")" + job.meeting_id +
              R"(","phase":"transcribing","doneSeconds":40,"durationSeconds":90,"paused":true})",
          R"({"meetingId":")" + job.meeting_id +
              R"(","phase":"transcribing","doneSeconds":40,"durationSeconds":90,"paused":false})"}));
}

TEST(PauseForDictation, SigningOutEndsTheWaitWithoutResuming) {
  ImportFixture f;
  ImportJob job = f.start_job();
  f.locked([&] { f.dictating = true; });
  auto waiting = f.runtime.spawn_future(pause_for_dictation(job, 0));
  ASSERT_TRUE(f.store.clock.wait_for_sleepers(1));
  f.locked([&] { f.user.reset(); });
  f.store.clock.advance(kDictationRecheck);
  EXPECT_EQ(waiting.get(), "account");
  auto events = f.events(kImportProgressEvent);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["paused"], true);
  EXPECT_TRUE(events[0]["durationSeconds"].is_null());
}

TEST(EmitImportProgress, UploadPercentAsSeconds) {
  ImportFixture f;
  emit_import_progress(&f.store.shell, "m", 0, 0, 0);
  emit_import_progress(&f.store.shell, "m", 90, 50, 200);
  emit_import_progress(&f.store.shell, "m", 90, 200, 200);
  EXPECT_EQ(
      f.event_texts(kImportProgressEvent),
      (std::vector<std::string>{
          R"({"meetingId":"m","phase":"cloud","doneSeconds":0,"durationSeconds":0,"paused":false})",
          R"({"meetingId":"m","phase":"uploading","doneSeconds":22,"durationSeconds":90,"paused":false})",
          R"({"meetingId":"m","phase":"cloud","doneSeconds":90,"durationSeconds":90,"paused":false})"}));
}

}  // namespace
}  // namespace sondrel::import
