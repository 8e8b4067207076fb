#include "dictation/finishing_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "support/subprocess.hpp"

namespace sondrel::dictation {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::wait_until;

// Jobs that stay running until the test lets them go.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool open = false;

  void hold() {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  bool wait_started(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return started >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(FinishingThreads, EveryJobStartsAtOnceEvenWhileOthersRun) {
  FinishingThreads threads("finishing");
  Gate gate;
  for (int i = 0; i < 3; ++i) threads.run([&gate] { gate.hold(); });
  // A job queued behind a held one would never start.
  EXPECT_TRUE(gate.wait_started(3));
  EXPECT_EQ(threads.thread_count(), 3u);
  gate.release();
}

TEST(FinishingThreads, AFinishedThreadTakesTheNextJob) {
  FinishingThreads threads("finishing");
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) {
    threads.run([&ran] { ++ran; });
    ASSERT_TRUE(wait_until([&] { return threads.idle_thread_count() == 1; }, 10s));
  }
  EXPECT_EQ(ran.load(), 5);
  EXPECT_EQ(threads.thread_count(), 1u);
}

TEST(FinishingThreads, StopWaitsForTheRunningJobsAndDropsLaterOnes) {
  Gate gate;
  std::atomic<bool> finished{false};
  auto dropped = std::make_shared<int>(0);
  std::weak_ptr<int> dropped_watch = dropped;
  bool later_ran = false;
  {
    FinishingThreads threads("finishing");
    threads.run([&] {
      gate.hold();
      finished = true;
    });
    ASSERT_TRUE(gate.wait_started(1));
    std::thread stopper([&] { threads.stop(); });
    gate.release();
    stopper.join();
    EXPECT_TRUE(finished.load());
    threads.run([&later_ran, dropped = std::move(dropped)] { later_ran = true; });
  }
  EXPECT_FALSE(later_ran);
  EXPECT_TRUE(dropped_watch.expired());
}

}  // namespace
}  // namespace sondrel::dictation
