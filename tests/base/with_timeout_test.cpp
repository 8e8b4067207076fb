#include "base/async/with_timeout.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "async_test_util.hpp"
#include "base/async/async_mutex.hpp"
#include "base/async/one_shot.hpp"
#include "base/clock.hpp"
#include "base/runtime.hpp"

namespace sondrel {
namespace {

using namespace std::chrono_literals;
using testing::drain;
using testing::finishes;
using testing::is_ready;

class WithTimeoutTest : public ::testing::Test {
 protected:
  // Awaits the one-shot's value for at most `timeout`.
  std::future<Result<Result<std::string>>> receive_within(OneShot<std::string>::Receiver& receiver,
                                                          Clock::Duration timeout) {
    return rt.spawn_future([](Clock& c, OneShot<std::string>::Receiver& r,
                              Clock::Duration t) -> Task<Result<Result<std::string>>> {
      co_return co_await with_timeout(
          c, [&](std::stop_token stop) { return r.receive(stop); }, t);
    }(clock, receiver, timeout));
  }

  Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  ManualClock clock;
};

TEST_F(WithTimeoutTest, FirstToFinishDecides) {
  struct Case {
    const char* name;
    bool value_first;
  };
  for (Case c : {Case{"value, then deadline", true}, Case{"deadline, then value", false}}) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = OneShot<std::string>::make();
    auto outcome = receive_within(receiver, 500ms);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    if (c.value_first) {
      EXPECT_TRUE(sender.send("reply"));
      ASSERT_TRUE(finishes(outcome));
      EXPECT_EQ(clock.sleeper_count(), 0u);  // the deadline was stopped
      clock.advance(500ms);
      Result<Result<std::string>> got = outcome.get();
      ASSERT_TRUE(got.has_value());
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ(**got, "reply");
    } else {
      clock.advance(500ms);
      ASSERT_TRUE(finishes(outcome));
      EXPECT_FALSE(outcome.get().has_value());
      // The stopped receive left the one-shot usable: a late value is not lost.
      EXPECT_TRUE(sender.send("late"));
      auto late =
          rt.spawn_future([](OneShot<std::string>::Receiver& r) -> Task<Result<std::string>> {
            co_return co_await r.receive();
          }(receiver));
      ASSERT_TRUE(finishes(late));
      EXPECT_EQ(late.get().value(), "late");
    }
  }
}

TEST_F(WithTimeoutTest, DeadlineIsReachedExactlyAtTheTimeout) {
  auto [sender, receiver] = OneShot<std::string>::make();
  auto outcome = receive_within(receiver, 3000ms);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(2999ms);
  drain(rt);
  EXPECT_FALSE(is_ready(outcome));
  clock.advance(1ms);
  ASSERT_TRUE(finishes(outcome));
  EXPECT_EQ(outcome.get(), Result<Result<std::string>>(tl::unexpected(timed_out_error())));
}

TEST_F(WithTimeoutTest, WaitsForAnOperationThatIgnoresItsToken) {
  auto outcome = rt.spawn_future([](Clock& c) -> Task<Result<void>> {
    co_return co_await with_timeout(
        c, [&](std::stop_token) { return c.sleep_for(200ms); }, 100ms);
  }(clock));
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(100ms);
  drain(rt);
  EXPECT_FALSE(is_ready(outcome));  // still running on borrowed state
  clock.advance(100ms);
  ASSERT_TRUE(finishes(outcome));
  EXPECT_FALSE(outcome.get().has_value());
}

TEST_F(WithTimeoutTest, OperationExceptionPassesThrough) {
  auto outcome = rt.spawn_future([](Clock& c) -> Task<std::string> {
    try {
      co_await with_timeout(
          c,
          [](std::stop_token) -> Task<int> {
            throw std::runtime_error("broken");
            co_return 0;
          },
          1s);
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  }(clock));
  ASSERT_TRUE(finishes(outcome));
  EXPECT_EQ(outcome.get(), "broken");
  EXPECT_EQ(clock.sleeper_count(), 0u);
}

TEST_F(WithTimeoutTest, TimedOutLockLeavesTheMutexQueueAsItWas) {
  AsyncMutex mutex;
  auto holder = rt.spawn_future(mutex.lock());
  ASSERT_TRUE(finishes(holder));
  AsyncMutex::Guard held = holder.get();

  auto attempt = rt.spawn_future([](Clock& c, AsyncMutex& m) -> Task<bool> {
    auto got = co_await with_timeout(
        c, [&](std::stop_token stop) { return m.lock(stop); }, 50ms);
    co_return got.has_value();
  }(clock, mutex));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(50ms);
  ASSERT_TRUE(finishes(attempt));
  EXPECT_FALSE(attempt.get());

  auto next = rt.spawn_future(mutex.lock());
  drain(rt);
  EXPECT_FALSE(is_ready(next));
  held.reset();
  ASSERT_TRUE(finishes(next));
  EXPECT_TRUE(next.get().owns_lock());
}

TEST(WithTimeout, WorksOnTheRealClock) {
  Runtime rt;
  RealClock clock;
  auto [sender, receiver] = OneShot<int>::make();
  auto outcome =
      rt.spawn_future([](Clock& c, OneShot<int>::Receiver& r) -> Task<Result<Result<int>>> {
        co_return co_await with_timeout(
            c, [&](std::stop_token stop) { return r.receive(stop); }, 20ms);
      }(clock, receiver));
  ASSERT_TRUE(finishes(outcome));
  EXPECT_FALSE(outcome.get().has_value());

  auto quick = rt.spawn_future([](Clock& c) -> Task<Result<int>> {
    co_return co_await with_timeout(
        c, [](std::stop_token) -> Task<int> { co_return 7; }, 1h);
  }(clock));
  ASSERT_TRUE(finishes(quick));  // the hour-long deadline is stopped, not waited for
  EXPECT_EQ(quick.get(), Result<int>(7));
}

}  // namespace
}  // namespace sondrel
