#include "base/async/async_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "async_test_util.hpp"
#include "base/runtime.hpp"

namespace sondrel {
namespace {

using testing::drain;
using testing::ends_aborted;
using testing::finishes;
using testing::is_ready;
using testing::yield;

Task<AsyncMutex::Guard> take(AsyncMutex& mutex, std::stop_token stop = {}) {
  co_return co_await mutex.lock(std::move(stop));
}

// Takes the lock, records `id`, and keeps the lock across a yield before releasing it.
Task<void> take_in_turn(AsyncMutex& mutex, int id, std::vector<int>& order) {
  AsyncMutex::Guard guard = co_await mutex.lock();
  order.push_back(id);
  co_await yield();
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  AsyncMutex mutex;
  auto holder = rt.spawn_future(take(mutex));
  ASSERT_TRUE(finishes(holder));
  AsyncMutex::Guard held = holder.get();

  std::vector<int> order;
  std::vector<std::future<void>> waiters;
  for (int id : {3, 1, 4, 0, 5, 9, 2, 6}) {
    waiters.push_back(rt.spawn_future(take_in_turn(mutex, id, order)));
    drain(rt);  // parked before the next one arrives
  }
  EXPECT_TRUE(order.empty());
  held.reset();
  for (auto& w : waiters) ASSERT_TRUE(finishes(w));
  EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 0, 5, 9, 2, 6}));
}

TEST(AsyncMutex, ExcludesUnderContention) {
  Runtime rt({.worker_threads = 4, .blocking_threads = 1});
  AsyncMutex mutex;
  std::atomic<int> inside = 0;
  std::atomic<int> overlaps = 0;
  int counter = 0;  // guarded by `mutex`
  constexpr int kTasks = 8;
  constexpr int kRounds = 200;
  std::vector<std::future<void>> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.push_back(rt.spawn_future(
        [](AsyncMutex& m, std::atomic<int>& in, std::atomic<int>& bad, int& n) -> Task<void> {
          for (int i = 0; i < kRounds; ++i) {
            AsyncMutex::Guard guard = co_await m.lock();
            if (in.fetch_add(1) != 0) bad.fetch_add(1);
            int seen = n;
            co_await yield();  // other tasks run while this one holds the lock
            n = seen + 1;
            in.fetch_sub(1);
          }
        }(mutex, inside, overlaps, counter)));
  }
  for (auto& t : tasks) ASSERT_TRUE(finishes(t));
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, kTasks * kRounds);
}

TEST(AsyncMutex, StoppedWaiterNeverTakesTheLock) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  AsyncMutex mutex;
  auto holder = rt.spawn_future(take(mutex));
  ASSERT_TRUE(finishes(holder));
  AsyncMutex::Guard held = holder.get();

  std::stop_source stop;
  auto stopped = rt.spawn_future(ends_aborted(take(mutex, stop.get_token())));
  drain(rt);
  auto next = rt.spawn_future(take(mutex));
  drain(rt);

  stop.request_stop();
  ASSERT_TRUE(finishes(stopped));
  EXPECT_TRUE(stopped.get());
  drain(rt);
  EXPECT_FALSE(is_ready(next));  // still held

  held.reset();
  ASSERT_TRUE(finishes(next));
  AsyncMutex::Guard second = next.get();
  EXPECT_TRUE(second.owns_lock());

  // A stop requested before asking never queues.
  std::stop_source already;
  already.request_stop();
  auto refused = rt.spawn_future(ends_aborted(take(mutex, already.get_token())));
  ASSERT_TRUE(finishes(refused));
  EXPECT_TRUE(refused.get());
}

TEST(AsyncMutex, HandOverToAWaiterThatNeverResumesPassesTheLockOn) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  AsyncMutex mutex;
  auto holder = rt.spawn_future(take(mutex));
  ASSERT_TRUE(finishes(holder));
  AsyncMutex::Guard held = holder.get();

  // A waiter on a loop that is torn down with the hand-over still queued on it.
  auto doomed_loop = std::make_unique<asio::io_context>();
  bool doomed_ran = false;
  asio::co_spawn(
      *doomed_loop,
      [](AsyncMutex& m, bool& ran) -> Task<void> {
        AsyncMutex::Guard guard = co_await m.lock();
        ran = true;
      }(mutex, doomed_ran),
      asio::detached);
  doomed_loop->poll();  // runs it up to its wait
  auto next = rt.spawn_future(take(mutex));
  drain(rt);

  held.reset();  // hands the lock to the doomed waiter
  drain(rt);
  EXPECT_FALSE(is_ready(next));
  doomed_loop.reset();

  ASSERT_TRUE(finishes(next));
  EXPECT_TRUE(next.get().owns_lock());
  EXPECT_FALSE(doomed_ran);
}

TEST(AsyncMutex, GuardMayOutliveTheMutex) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  std::optional<AsyncMutex::Guard> guard;
  {
    AsyncMutex mutex;
    auto f = rt.spawn_future(take(mutex));
    ASSERT_TRUE(finishes(f));
    guard = f.get();
  }
  EXPECT_TRUE(guard->owns_lock());
  guard->reset();
  EXPECT_FALSE(guard->owns_lock());
}

}  // namespace
}  // namespace sondrel
