#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace sondrel
