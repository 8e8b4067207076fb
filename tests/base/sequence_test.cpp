#include "base/sequence.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.hpp"

namespace sondrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// What the tasks did, in the order they did it.
struct Trace {
  std::mutex mutex;
  std::vector<std::string> steps;
  void add(std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return steps;
  }
};

TEST(Sequence, RunsByDueTimeThenInPostingOrderOnItsNamedThread) {
  ManualClock clock;
  Trace trace;
  Sequence sequence("test-seq", clock);
  EXPECT_FALSE(sequence.is_current());

  sequence.post_delayed(20ms, [&] { trace.add("late"); });
  sequence.post_delayed(10ms, [&] { trace.add("soon"); });
  sequence.post([&] { trace.add("now 1"); });
  sequence.post([&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    trace.add(std::string("now 2 on ") + name + (sequence.is_current() ? " (current)" : ""));
    // Posted from a task for now: runs before the delayed ones.
    sequence.post([&] { trace.add("posted from a task"); });
  });
  sequence.flush();
  EXPECT_THAT(trace.copy(),
              ElementsAre("now 1", "now 2 on test-seq (current)", "posted from a task"));

  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(10ms);
  sequence.flush();
  EXPECT_EQ(trace.copy().back(), "soon");
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(9ms);
  sequence.flush();
  EXPECT_EQ(trace.copy().size(), 4u);
  clock.advance(1ms);
  sequence.flush();
  EXPECT_EQ(trace.copy().back(), "late");
}

TEST(Sequence, RunAndWaitHandsBackTheResultAndRunsAtOnceOnItsOwnThread) {
  ManualClock clock;
  Sequence sequence("test-seq", clock);
  std::optional<std::thread::id> ran_on =
      sequence.run_and_wait([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(ran_on);
  EXPECT_NE(*ran_on, std::this_thread::get_id());

  // A task calling an entry of its own subsystem must not wait for itself.
  std::optional<int> nested = sequence.run_and_wait([&] {
    std::optional<int> inner = sequence.run_and_wait([] { return 41; });
    return inner.value_or(0) + 1;
  });
  EXPECT_EQ(nested, 42);
}

TEST(Sequence, StoppingLetsTheRunningTaskFinishAndDropsTheRest) {
  ManualClock clock;
  std::promise<void> entered;
  std::promise<void> go_on;
  std::atomic<int> ran{0};
  auto destroyed = std::make_shared<int>(0);
  auto sequence = std::make_unique<Sequence>("test-seq", clock);
  sequence->post([&] {
    entered.set_value();
    go_on.get_future().wait();
    ++ran;
  });
  entered.get_future().wait();
  sequence->post([&, keep = destroyed] { ++ran; });
  sequence->post_delayed(5ms, [&, keep = destroyed] { ++ran; });

  std::thread stopper([&] { sequence->stop(); });
  // A waiter whose work is dropped, or refused, is let go rather than left hanging.
  std::thread waiter([&] { EXPECT_FALSE(sequence->run_and_wait([&] { ++ran; })); });
  // The dropped tasks' captures go before the running task is let finish.
  EXPECT_TRUE(sondrel::testing::wait_until([&] { return destroyed.use_count() == 1; }, 10s));
  go_on.set_value();
  stopper.join();
  waiter.join();
  EXPECT_EQ(ran.load(), 1);

  sequence->post([&] { ++ran; });
  EXPECT_FALSE(sequence->run_and_wait([&] { ++ran; }));
  EXPECT_EQ(sequence->run_and_wait([] { return 1; }), std::nullopt);
  sequence.reset();
  EXPECT_EQ(ran.load(), 1);
}

TEST(Sequence, TasksFromManyThreadsRunOneAtATime) {
  ManualClock clock;
  Sequence sequence("test-seq", clock);
  int owned = 0;  // touched by the sequence's tasks only, so no lock
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 8; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto task = [&] {
          if (inside.exchange(true)) ++overlaps;
          ++owned;
          inside = false;
        };
        if (i % 2 == 0) {
          sequence.post(task);
        } else {
          sequence.run_and_wait(task);
        }
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  sequence.flush();
  EXPECT_EQ(sequence.run_and_wait([&] { return owned; }), 1600);
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace sondrel
