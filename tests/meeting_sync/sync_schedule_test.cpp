#include <gtest/gtest.h>

#include <chrono>

#include "support/subprocess.hpp"
#include "sync_fixture.hpp"

namespace sondrel::meeting_sync::testing {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::wait_until;

class SyncScheduleTest : public SyncPeerFixture {
 protected:
  size_t index_requests() {
    size_t n = 0;
    for (const Json& body : sync_bodies()) n += body == Json::object();
    return n;
  }
};

TEST_F(SyncScheduleTest, ABurstOfRequestsGivesOnePassFourSecondsAfterTheLast) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  Computer& c = add_computer("Desk A");
  for (int i = 0; i < 10; ++i) {
    c.sync->schedule_meetings_sync(&c.shell);
    ASSERT_TRUE(c.clock.wait_for_sleepers(size_t(i) + 1));
    if (i < 9) c.clock.advance(100ms);
  }
  c.clock.advance(3900ms);  // every request but the last is due, and stale
  EXPECT_EQ(c.clock.sleeper_count(), 1u) << "the last still waits";
  c.clock.advance(100ms);
  ASSERT_TRUE(wait_until([&] { return index_requests() == 1; }, 30s));
  // A command pass queues behind any background pass still holding or awaiting the lock.
  ASSERT_TRUE(pass(c));
  EXPECT_EQ(index_requests(), 2u) << "one background pass and the command's";
}

TEST_F(SyncScheduleTest, ACommandPassMakesNoBackgroundRequestStale) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  Computer& c = add_computer("Desk A");
  c.sync->schedule_meetings_sync(&c.shell);
  ASSERT_TRUE(c.clock.wait_for_sleepers(1));
  c.clock.advance(1s);
  ASSERT_TRUE(pass(c));
  c.clock.advance(3s);
  ASSERT_TRUE(wait_until([&] { return index_requests() == 2; }, 30s));
}

TEST_F(SyncScheduleTest, StoreChangesAskForABackgroundPass) {
  ASSERT_NO_FATAL_FAILURE(start_broker());
  Computer& c = add_computer("Desk A");
  meetings::Meeting m = cloud_meeting(1, 1000);
  c.place(m);
  ASSERT_TRUE(c.library->meeting_set_title(&c.shell, kUserId, m.id, "Renamed"));
  ASSERT_TRUE(c.clock.wait_for_sleepers(1));
  c.clock.advance(4s);
  ASSERT_TRUE(wait_until([&] { return table().contains(m.id); }, 30s));
  EXPECT_EQ(table()[m.id]["meeting"]["title"], "Renamed");
}

}  // namespace
}  // namespace sondrel::meeting_sync::testing
