#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "async_test_util.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"

namespace sondrel {
namespace {

using namespace std::chrono_literals;
using testing::drain;
using testing::ends_aborted;
using testing::finishes;
using testing::is_ready;

class ManualClockTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  ManualClock clock;
};

TEST_F(ManualClockTest, CoroutineSleeping3000msWakesOnlyOnceDue) {
  Clock::SteadyTime start = clock.steady_now();
  auto woke_at = rt.spawn_future([](Clock& c) -> Task<Clock::SteadyTime> {
    co_await c.sleep_for(3000ms);
    co_return c.steady_now();
  }(clock));
  ASSERT_TRUE(clock.wait_for_sleepers(1));

  clock.advance(2999ms);
  drain(rt);
  EXPECT_FALSE(is_ready(woke_at));
  EXPECT_EQ(clock.sleeper_count(), 1u);

  clock.advance(1ms);
  ASSERT_TRUE(finishes(woke_at));
  EXPECT_EQ(woke_at.get() - start, 3000ms);
  EXPECT_EQ(clock.sleeper_count(), 0u);
}

TEST_F(ManualClockTest, WakesDueSleepersInDeadlineOrder) {
  struct Sleeper {
    std::string name;
    Clock::Duration delay;
  };
  // Registered in this order; "b" and "c" share a deadline and must keep their order.
  std::vector<Sleeper> sleepers = {{"a", 50ms}, {"b", 10ms}, {"c", 10ms}, {"d", 30ms}, {"e", 70ms}};
  struct Step {
    Clock::Duration advance;
    std::vector<std::string> woken_so_far;
  };
  std::vector<Step> steps = {{5ms, {}},
                             {5ms, {"b", "c"}},
                             {15ms, {"b", "c"}},
                             {40ms, {"b", "c", "d", "a"}},
                             {20ms, {"b", "c", "d", "a", "e"}}};

  std::mutex mutex;
  std::vector<std::string> woken;
  std::vector<std::future<void>> done;
  for (size_t i = 0; i < sleepers.size(); ++i) {
    done.push_back(rt.spawn_future(
        [](Clock& c, Sleeper s, std::mutex& m, std::vector<std::string>& out) -> Task<void> {
          co_await c.sleep_for(s.delay);
          std::lock_guard lock(m);
          out.push_back(s.name);
        }(clock, sleepers[i], mutex, woken)));
    ASSERT_TRUE(clock.wait_for_sleepers(i + 1));
  }
  for (const Step& step : steps) {
    clock.advance(step.advance);
    drain(rt);
    std::lock_guard lock(mutex);
    EXPECT_EQ(woken, step.woken_so_far)
        << "after advancing to " << (clock.steady_now() - Clock::SteadyTime{}).count();
  }
  for (auto& f : done) ASSERT_TRUE(finishes(f));
}

TEST_F(ManualClockTest, BlockedThreadsWakeOnlyOnceDue) {
  std::promise<void> short_done, long_done;
  std::thread short_sleeper([&] {
    clock.block_for(10ms);
    short_done.set_value();
  });
  std::thread long_sleeper([&] {
    clock.block_for(500ms);
    long_done.set_value();
  });
  ASSERT_TRUE(clock.wait_for_sleepers(2));

  clock.advance(9ms);
  EXPECT_EQ(clock.sleeper_count(), 2u);
  clock.advance(1ms);
  EXPECT_TRUE(finishes(short_done.get_future()));
  EXPECT_EQ(clock.sleeper_count(), 1u);

  auto long_future = long_done.get_future();
  EXPECT_FALSE(is_ready(long_future));
  clock.set(clock.steady_now() + 490ms);
  EXPECT_TRUE(finishes(long_future));
  short_sleeper.join();
  long_sleeper.join();
}

TEST_F(ManualClockTest, DeadlinesAlreadyReachedDoNotWait) {
  auto slept = rt.spawn_future([](Clock& c) -> Task<void> {
    co_await c.sleep_for(0ms);
    co_await c.sleep_until(c.steady_now() - 1s);
  }(clock));
  EXPECT_TRUE(finishes(slept));
  clock.block_for(0ms);
  clock.block_until(clock.steady_now() - 1ms);
  EXPECT_EQ(clock.sleeper_count(), 0u);
}

TEST_F(ManualClockTest, StopRequestEndsSleepAndForgetsIt) {
  for (bool stop_first : {false, true}) {
    std::stop_source stop;
    if (stop_first) stop.request_stop();
    auto slept = rt.spawn_future(ends_aborted([](Clock& c, std::stop_token token) -> Task<void> {
      co_await c.sleep_for(1h, token);
    }(clock, stop.get_token())));
    if (!stop_first) {
      ASSERT_TRUE(clock.wait_for_sleepers(1));
      stop.request_stop();
    }
    ASSERT_TRUE(finishes(slept));
    EXPECT_TRUE(slept.get()) << stop_first;
    EXPECT_EQ(clock.sleeper_count(), 0u) << stop_first;
  }
}

TEST_F(ManualClockTest, WallTimeMovesWithSteadyTimeOrOnItsOwn) {
  Clock::SteadyTime steady = clock.steady_now();
  EXPECT_EQ(clock.system_now(), ManualClock::default_system_start());

  clock.advance(1500ms);
  EXPECT_EQ(clock.steady_now() - steady, 1500ms);
  EXPECT_EQ(clock.system_now() - ManualClock::default_system_start(), 1500ms);

  Clock::SystemTime jumped = ManualClock::default_system_start() - 3h;
  clock.set(jumped);
  EXPECT_EQ(clock.system_now(), jumped);
  EXPECT_EQ(clock.steady_now() - steady, 1500ms);
  EXPECT_EQ(log_timestamp(clock), format_log_timestamp(jumped));

  clock.set(steady);  // steady time never goes back
  EXPECT_EQ(clock.steady_now() - steady, 1500ms);
  EXPECT_EQ(clock.system_now(), jumped);
}

TEST(ManualClock, DestroyedClockDropsSleepingCoroutinesAndReleasesThreads) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto frame_alive = std::make_shared<int>(0);
  std::weak_ptr<int> frame_watch = frame_alive;
  bool resumed = false;
  std::promise<void> thread_done;
  std::thread blocked;
  {
    ManualClock clock;
    rt.spawn([](Clock& c, std::shared_ptr<int> /*held by the frame*/, bool& resumed) -> Task<void> {
      co_await c.sleep_for(1h);
      resumed = true;
    }(clock, std::move(frame_alive), resumed));
    blocked = std::thread([&] {
      clock.block_for(1h);
      thread_done.set_value();
    });
    ASSERT_TRUE(clock.wait_for_sleepers(2));
  }
  EXPECT_TRUE(finishes(thread_done.get_future()));
  blocked.join();
  drain(rt);
  EXPECT_TRUE(frame_watch.expired());
  EXPECT_FALSE(resumed);
}

TEST(RealClock, SleepsAtLeastTheirDurationAndStopEarly) {
  Runtime rt;
  RealClock clock;
  auto slept = rt.spawn_future([](Clock& c) -> Task<Clock::Duration> {
    Clock::SteadyTime before = c.steady_now();
    co_await c.sleep_for(20ms);
    co_return c.steady_now() - before;
  }(clock));
  ASSERT_TRUE(finishes(slept));
  EXPECT_GE(slept.get(), 20ms);

  Clock::SteadyTime before = clock.steady_now();
  clock.block_for(5ms);
  EXPECT_GE(clock.steady_now() - before, 5ms);

  for (bool stop_first : {false, true}) {
    std::stop_source stop;
    if (stop_first) stop.request_stop();
    auto stopped = rt.spawn_future(ends_aborted([](Clock& c, std::stop_token token) -> Task<void> {
      co_await c.sleep_for(1h, token);
    }(clock, stop.get_token())));
    std::thread([&] { stop.request_stop(); }).join();
    ASSERT_TRUE(finishes(stopped));
    EXPECT_TRUE(stopped.get()) << stop_first;
  }
}

}  // namespace
}  // namespace sondrel

namespace sondrel {
namespace {

TEST(BlockingSleep, StopsEarlyOnRequest) {
  ManualClock manual;
  RealClock real;
  for (Clock* clock : std::vector<Clock*>{&manual, &real}) {
    std::stop_source stop;
    std::atomic<int> outcome = -1;
    std::thread sleeper(
        [&] { outcome = clock->block_for(std::chrono::hours(1), stop.get_token()); });
    if (clock == &manual) {
      ASSERT_TRUE(manual.wait_for_sleepers(1));
    }
    stop.request_stop();
    sleeper.join();
    EXPECT_EQ(outcome.load(), 0);
    if (clock == &manual) {
      EXPECT_EQ(manual.sleeper_count(), 0u);
    }

    std::stop_source already;
    already.request_stop();
    EXPECT_FALSE(clock->block_for(std::chrono::hours(1), already.get_token()));
  }
  std::thread due([&] {
    EXPECT_TRUE(manual.block_for(std::chrono::seconds(1), std::stop_source().get_token()));
  });
  ASSERT_TRUE(manual.wait_for_sleepers(1));
  manual.advance(std::chrono::seconds(1));
  due.join();
}

}  // namespace
}  // namespace sondrel
