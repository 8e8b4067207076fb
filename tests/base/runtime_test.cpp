#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace sondrel {
namespace {

TEST(Runtime, BlockingWorkRunsOffTheLoopAndResumesOnIt) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto task = [&]() -> Task<std::pair<bool, bool>> {
    std::thread::id loop = std::this_thread::get_id();
    std::thread::id worker = co_await run_blocking(rt, [] { return std::this_thread::get_id(); });
    bool back_on_loop = std::this_thread::get_id() == loop;
    co_return std::pair{worker != loop, back_on_loop};
  };
  auto [off_loop, resumed_on_loop] = rt.spawn_future(task()).get();
  EXPECT_TRUE(off_loop);
  EXPECT_TRUE(resumed_on_loop);
}

TEST(Runtime, CarriesValuesAndVoidThroughTheBlockingPool) {
  Runtime rt;
  std::atomic<int> side_effect = 0;
  auto task = [&]() -> Task<std::string> {
    co_await run_blocking(rt, [&] { side_effect = 7; });
    co_return co_await run_blocking(rt, [] { return std::string(1000, 'x'); });
  };
  EXPECT_EQ(rt.spawn_future(task()).get().size(), 1000u);
  EXPECT_EQ(side_effect.load(), 7);
}

TEST(Runtime, BlockingWorkMayOwnWhatItCaptures) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto task = [](Runtime& rt, std::string text) -> Task<size_t> {
    // Named: a capturing lambda must not be a temporary inside a co_await expression.
    auto measure = [text] { return text.size(); };
    auto touch = [text] { (void)text; };
    size_t n = co_await run_blocking(rt, std::move(measure));
    co_await run_blocking(rt, std::move(touch));
    co_return n;
  };
  EXPECT_EQ(rt.spawn_future(task(rt, std::string(100, 'x'))).get(), 100u);
}

TEST(Runtime, StopsWithTasksStillSuspended) {
  std::atomic<bool> finished = false;
  {
    Runtime rt;
    rt.spawn([&]() -> Task<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await timer.async_wait(asio::use_awaitable);
      finished = true;
    }());
  }  // must not hang on the hour-long timer
  EXPECT_FALSE(finished.load());
}

struct StopFlags {
  std::atomic<bool> resumed = false;
  std::atomic<bool> release = false;
  std::atomic<bool> blocking_done = false;
  std::promise<void> started;
};

// A coroutine of its own, not a lambda: its frame keeps the pointers it was given.
Task<void> wait_on_blocking_work(Runtime* rt, StopFlags* flags) {
  auto work = [flags] {
    flags->started.set_value();
    while (!flags->release) std::this_thread::yield();
    flags->blocking_done = true;
  };
  co_await run_blocking(*rt, std::move(work));
  flags->resumed = true;
}

TEST(Runtime, AStoppedLoopRunsNoTaskButItsBlockingWorkStillEnds) {
  StopFlags flags;
  Runtime rt({.worker_threads = 2, .blocking_threads = 1});
  rt.spawn(wait_on_blocking_work(&rt, &flags));
  flags.started.get_future().wait();
  rt.stop_loop();
  flags.release = true;  // the blocking work ends after the loop stopped
  for (int i = 0; i < 1000 && !flags.blocking_done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(flags.blocking_done.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(flags.resumed.load()) << "the task resumed on a stopped loop";
}

}  // namespace
}  // namespace sondrel
