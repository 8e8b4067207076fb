#include "base/async/watch.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "async_test_util.hpp"
#include "base/runtime.hpp"

namespace sondrel {
namespace {

using testing::drain;
using testing::ends_aborted;
using testing::finishes;
using testing::is_ready;

using Receiver = Watch<std::string>::Receiver;

Task<bool> changed(Receiver& receiver, std::stop_token stop = {}) {
  co_return co_await receiver.changed(std::move(stop));
}

TEST(Watch, EveryWaitingReceiverWakesOnASend) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto [sender, first] = Watch<std::string>::make("idle");
  Receiver second = first;
  EXPECT_EQ(first.get(), "idle");
  EXPECT_EQ(first.version(), 0u);

  auto a = rt.spawn_future(changed(first));
  auto b = rt.spawn_future(changed(second));
  drain(rt);
  EXPECT_FALSE(is_ready(a));
  EXPECT_FALSE(is_ready(b));

  sender.send("recording");
  ASSERT_TRUE(finishes(a));
  ASSERT_TRUE(finishes(b));
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(first.get(), "recording");
  EXPECT_EQ(first.seen_version(), 1u);
  EXPECT_EQ(second.seen_version(), 1u);
}

TEST(Watch, SendsWhileNobodyWaitsWakeOnceWithTheLatest) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto [sender, receiver] = Watch<std::string>::make("a");
  sender.send("b");
  sender.send("c");
  auto woke = rt.spawn_future(changed(receiver));
  ASSERT_TRUE(finishes(woke));
  EXPECT_TRUE(woke.get());
  EXPECT_EQ(receiver.get(), "c");
  EXPECT_EQ(receiver.seen_version(), 2u);

  auto again = rt.spawn_future(changed(receiver));
  drain(rt);
  EXPECT_FALSE(is_ready(again));  // nothing new since
  sender.send("d");
  ASSERT_TRUE(finishes(again));
  EXPECT_TRUE(again.get());
}

TEST(Watch, ClosesWhenTheSenderIsGoneAfterTheLastChangeIsSeen) {
  for (bool unseen_change : {false, true}) {
    SCOPED_TRACE(unseen_change);
    Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    auto [sender, receiver] = Watch<std::string>::make("open");
    auto waiting = rt.spawn_future(changed(receiver));
    drain(rt);
    {
      auto gone = std::move(sender);
      if (unseen_change) gone.send("last");
    }
    ASSERT_TRUE(finishes(waiting));
    EXPECT_EQ(waiting.get(), unseen_change);
    auto closed = rt.spawn_future(changed(receiver));
    ASSERT_TRUE(finishes(closed));
    EXPECT_FALSE(closed.get());
    EXPECT_EQ(receiver.get(), unseen_change ? "last" : "open");
  }
}

TEST(Watch, StoppedWaitMissesNoChange) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto [sender, receiver] = Watch<std::string>::make("x");
  std::stop_source stop;
  auto stopped = rt.spawn_future(ends_aborted(changed(receiver, stop.get_token())));
  drain(rt);
  stop.request_stop();
  ASSERT_TRUE(finishes(stopped));
  EXPECT_TRUE(stopped.get());

  sender.send("y");
  auto next = rt.spawn_future(changed(receiver));
  ASSERT_TRUE(finishes(next));
  EXPECT_TRUE(next.get());
  EXPECT_EQ(receiver.get(), "y");
}

TEST(Watch, ReceiverKeepsUpWithAFastSenderThread) {
  Runtime rt({.worker_threads = 2, .blocking_threads = 1});
  auto [sender, receiver] = Watch<int>::make(0);
  constexpr int kLast = 5000;
  auto follower = rt.spawn_future([](Watch<int>::Receiver rx) -> Task<std::pair<bool, int>> {
    bool increasing = true;
    int last = 0;
    while (co_await rx.changed()) {
      int now = rx.get();
      if (now < last) increasing = false;
      last = now;
    }
    co_return std::pair{increasing, last};
  }(receiver));
  std::thread([s = std::move(sender)]() mutable {
    for (int i = 1; i <= kLast; ++i) s.send(i);
  }).join();
  ASSERT_TRUE(finishes(follower));
  auto [increasing, last] = follower.get();
  EXPECT_TRUE(increasing);
  EXPECT_EQ(last, kLast);  // the final change is never lost
}

}  // namespace
}  // namespace sondrel
