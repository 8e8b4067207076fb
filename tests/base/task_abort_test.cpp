#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "async_test_util.hpp"
#include "base/async/abortable_task.hpp"
#include "base/async/one_shot.hpp"
#include "base/clock.hpp"

namespace sondrel {
namespace {

using namespace std::chrono_literals;
using testing::finishes;
using testing::is_ready;

class AbortableTaskTest : public ::testing::Test {
 protected:
  // Waits for `task` on the runtime.
  std::future<void> waiting_for(const AbortableTask& task) {
    return rt.spawn_future([](const AbortableTask& t) -> Task<void> { co_await t.wait(); }(task));
  }

  Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  ManualClock clock;
};

TEST_F(AbortableTaskTest, AbortStopsTheBodyAtItsNextWaitAndWaitReturnsAfterItsEnd) {
  std::atomic<int> steps{0};
  std::atomic<bool> unwound{false};
  AbortableTask task = AbortableTask::spawn(rt.executor(), [&](std::stop_token stop) -> Task<void> {
    struct Unwound {
      std::atomic<bool>& flag;
      ~Unwound() { flag = true; }
    } guard{unwound};
    ++steps;
    co_await clock.sleep_for(1h, stop);
    ++steps;  // never reached
  });
  std::future<void> first = waiting_for(task);
  std::future<void> second = waiting_for(task);
  testing::drain(rt);
  EXPECT_EQ(steps.load(), 1);
  EXPECT_FALSE(is_ready(first));
  EXPECT_FALSE(task.finished());

  task.abort();
  ASSERT_TRUE(finishes(first));
  ASSERT_TRUE(finishes(second));
  EXPECT_TRUE(unwound.load());
  EXPECT_EQ(steps.load(), 1);
  EXPECT_TRUE(task.finished());
  // Once ended, a wait returns at once.
  EXPECT_TRUE(finishes(waiting_for(task)));
}

TEST_F(AbortableTaskTest, AnAbortBeforeTheStartRunsNothing) {
  std::atomic<bool> ran{false};
  // A single worker busy with this test's own task cannot start the body before the abort.
  // The coroutine takes what it uses as parameters: its closure is gone once it is started.
  std::future<bool> ended =
      rt.spawn_future([](Runtime& runtime, std::atomic<bool>& body_ran) -> Task<bool> {
        AbortableTask task =
            AbortableTask::spawn(runtime.executor(), [&body_ran](std::stop_token) -> Task<void> {
              body_ran = true;
              co_return;
            });
        task.abort();
        co_await task.wait();
        co_return task.finished();
      }(rt, ran));
  ASSERT_TRUE(finishes(ended));
  EXPECT_TRUE(ended.get());
  EXPECT_FALSE(ran.load());
}

TEST_F(AbortableTaskTest, ABodyThatIgnoresItsTokenOrThrowsStillEnds) {
  auto [sender, receiver] = OneShot<int>::make();
  AbortableTask deaf = AbortableTask::spawn(
      rt.executor(),
      [&receiver](std::stop_token) -> Task<void> { (void)co_await receiver.receive(); });
  std::future<void> waited = waiting_for(deaf);
  // Abort only once the body waits: an abort before it starts would skip it altogether.
  testing::drain(rt);
  deaf.abort();
  testing::drain(rt);
  EXPECT_FALSE(is_ready(waited));  // runs on until its own wait ends
  sender.send(1);
  ASSERT_TRUE(finishes(waited));

  AbortableTask throwing = AbortableTask::spawn(rt.executor(), [](std::stop_token) -> Task<void> {
    throw std::runtime_error("setup broke");
    co_return;
  });
  EXPECT_TRUE(finishes(waiting_for(throwing)));
  EXPECT_TRUE(throwing.finished());
}

}  // namespace
}  // namespace sondrel
