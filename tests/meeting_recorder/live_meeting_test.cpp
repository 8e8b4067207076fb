#include "meeting_recorder/live_meeting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace sondrel::meeting_recorder {
namespace {

// A watcher thread that runs until its stop flag is set, and says when it ended.
std::unique_ptr<ScreenHintsHandle> running_watcher(std::shared_ptr<std::atomic<bool>> ended) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([stop, ended] {
    while (!stop->load()) std::this_thread::yield();
    ended->store(true);
  });
  return std::make_unique<ScreenHintsHandle>(stop, std::move(thread));
}

// Fills the slot as a completed start does.
void fill(LiveMeetingSlot& slot, std::string id, std::unique_ptr<ScreenHintsHandle> hints = {}) {
  std::optional<uint64_t> reservation = slot.reserve();
  ASSERT_TRUE(reservation);
  slot.name_reservation(*reservation, id);
  ActiveMeeting live;
  live.meeting_id = std::move(id);
  live.screen_hints = std::move(hints);
  ASSERT_TRUE(slot.fill_reservation(*reservation, std::move(live)));
}

TEST(LiveMeetingSlot, ThroughItsStates) {
  LiveMeetingSlot slot;
  EXPECT_FALSE(slot.is_meeting_recording());
  EXPECT_FALSE(slot.holds_unstopped_meeting());

  // A reservation is recording at once; the store sees the id as soon as it is named.
  std::optional<uint64_t> reservation = slot.reserve();
  ASSERT_TRUE(reservation);
  EXPECT_TRUE(slot.is_meeting_recording());
  EXPECT_FALSE(slot.reserve()) << "a second start while the first is starting";
  EXPECT_FALSE(slot.recorder_has_meeting("m1"));
  slot.name_reservation(*reservation, "m1");
  EXPECT_TRUE(slot.recorder_has_meeting("m1"));
  EXPECT_FALSE(slot.recorder_has_meeting("m2"));

  ActiveMeeting live;
  live.meeting_id = "m1";
  ASSERT_TRUE(slot.fill_reservation(*reservation, std::move(live)));
  EXPECT_FALSE(slot.fill_reservation(*reservation, ActiveMeeting{})) << "filled once";
  EXPECT_TRUE(slot.holds_unstopped_meeting());

  // Stopping: still recording for the store and the updater, no longer for the import.
  slot.mark_live_meeting_stopping("m1");
  EXPECT_TRUE(slot.is_meeting_recording());
  EXPECT_TRUE(slot.recorder_has_meeting("m1"));
  EXPECT_FALSE(slot.holds_unstopped_meeting());
  EXPECT_FALSE(slot.reserve());

  slot.clear_live_meeting("m1");
  EXPECT_FALSE(slot.is_meeting_recording());
  EXPECT_TRUE(slot.reserve());
}

TEST(LiveMeetingSlot, AnotherMeetingsLateEndLeavesTheSlotAlone) {
  LiveMeetingSlot slot;
  fill(slot, "new");
  slot.mark_live_meeting_stopping("old");
  slot.clear_live_meeting("old");
  slot.clear_live_meeting("");
  EXPECT_TRUE(slot.holds_unstopped_meeting());
  EXPECT_TRUE(slot.recorder_has_meeting("new"));
}

TEST(LiveMeetingSlot, ReleasedReservationEmptiesOnlyItsOwnRecord) {
  LiveMeetingSlot slot;
  std::optional<uint64_t> first = slot.reserve();
  ASSERT_TRUE(first);
  slot.release_reservation(*first);
  EXPECT_FALSE(slot.is_meeting_recording());
  fill(slot, "m2");
  slot.release_reservation(*first);  // a stale undo
  EXPECT_TRUE(slot.recorder_has_meeting("m2"));
}

TEST(LiveMeetingSlot, RecorderEndBeforeTheSlotIsFilledKeepsTheStoppingMark) {
  LiveMeetingSlot slot;
  std::optional<uint64_t> reservation = slot.reserve();
  slot.name_reservation(*reservation, "m1");
  slot.mark_live_meeting_stopping("m1");
  ActiveMeeting live;
  live.meeting_id = "m1";
  ASSERT_TRUE(slot.fill_reservation(*reservation, std::move(live)));
  auto lock = slot.live_meeting_lock();
  EXPECT_TRUE(slot.slot(lock)->stopping);
}

TEST(LiveMeetingSlot, ClearingStopsTheWatcherStillInTheRecord) {
  LiveMeetingSlot slot;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  fill(slot, "m1", running_watcher(ended));
  slot.mark_live_meeting_stopping("m1");
  EXPECT_FALSE(ended->load());
  slot.clear_live_meeting("m1");
  EXPECT_TRUE(ended->load());
}

TEST(ScreenHintsHandle, StopSetsTheFlagAndWaitsOnce) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<ScreenHintsHandle> handle = running_watcher(ended);
  std::shared_ptr<std::atomic<bool>> flag = handle->stop_flag();
  stop_screen_hints(*handle);
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(ended->load());
  stop_screen_hints(*handle);  // nothing left to wait for
  ScreenHintsHandle threadless(std::make_shared<std::atomic<bool>>(false), std::nullopt);
  stop_screen_hints(threadless);
  EXPECT_TRUE(threadless.stop_flag()->load());
}

TEST(SharedLists, KeepOrderAndOutliveTheSlot) {
  LiveMeetingSlot slot;
  fill(slot, "m1");
  std::shared_ptr<LevelHistory> levels;
  std::shared_ptr<NameSightings> names;
  {
    auto lock = slot.live_meeting_lock();
    levels = slot.slot(lock)->level_history;
    names = slot.slot(lock)->name_sightings;
  }
  levels->append({0.5f, 0.25f});
  levels->append({0.1f, 0.0f});
  names->append({"Ana", 1.5, false});
  names->append({"Me", 2.0, true});
  slot.clear_live_meeting("m1");
  EXPECT_EQ(levels->copy(), (std::vector<LevelEntry>{{0.5f, 0.25f}, {0.1f, 0.0f}}));
  EXPECT_EQ(names->copy(), (std::vector<NameSighting>{{"Ana", 1.5, false}, {"Me", 2.0, true}}));
  EXPECT_EQ(levels->size(), 2u);
  EXPECT_EQ(names->size(), 2u);
}

}  // namespace
}  // namespace sondrel::meeting_recorder
