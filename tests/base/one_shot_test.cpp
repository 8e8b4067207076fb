#include "base/async/one_shot.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "async_test_util.hpp"
#include "base/runtime.hpp"

namespace sondrel {
namespace {

using testing::drain;
using testing::ends_aborted;
using testing::finishes;
using testing::is_ready;

using Value = std::unique_ptr<int>;

Task<Result<Value>> receive(OneShot<Value>::Receiver& receiver, std::stop_token stop = {}) {
  co_return co_await receiver.receive(std::move(stop));
}

TEST(OneShot, DeliversTheValueOrReportsTheDroppedSender) {
  struct Case {
    bool receiver_waits_first;
    bool sends;
  };
  for (Case c : {Case{false, true}, Case{true, true}, Case{false, false}, Case{true, false}}) {
    SCOPED_TRACE(::testing::Message()
                 << "waits first " << c.receiver_waits_first << ", sends " << c.sends);
    Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    auto [sender, receiver] = OneShot<Value>::make();
    std::optional<std::future<Result<Value>>> got;
    if (c.receiver_waits_first) {
      got = rt.spawn_future(receive(receiver));
      drain(rt);
      EXPECT_FALSE(is_ready(*got));
    }
    // From a plain thread, as a worker thread reporting back would.
    std::thread([&, s = std::move(sender)]() mutable {
      if (c.sends) {
        EXPECT_TRUE(s.send(std::make_unique<int>(42)));
      }
    }).join();
    if (!got) got = rt.spawn_future(receive(receiver));
    ASSERT_TRUE(finishes(*got));
    Result<Value> result = got->get();
    if (c.sends) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(**result, 42);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, kOneShotSenderDropped);
    }
  }
}

TEST(OneShot, SendsAtMostOnceAndOnlyWhileTheReceiverLives) {
  auto [sender, receiver] = OneShot<int>::make();
  EXPECT_TRUE(sender.send(1));
  EXPECT_FALSE(sender.send(2));

  auto [orphan_sender, receiver_to_drop] = OneShot<std::shared_ptr<int>>::make();
  { auto dropped = std::move(receiver_to_drop); }
  auto value = std::make_shared<int>(3);
  std::weak_ptr<int> watch = value;
  EXPECT_FALSE(orphan_sender.send(std::move(value)));
  EXPECT_TRUE(watch.expired());  // not kept by a channel nobody can read
}

TEST(OneShot, SecondReceiveGetsNothing) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto [sender, receiver] = OneShot<Value>::make();
  sender.send(std::make_unique<int>(5));
  auto first = rt.spawn_future(receive(receiver));
  ASSERT_TRUE(finishes(first));
  EXPECT_TRUE(first.get().has_value());
  auto second = rt.spawn_future(receive(receiver));
  ASSERT_TRUE(finishes(second));
  EXPECT_FALSE(second.get().has_value());
}

TEST(OneShot, StoppedReceiveLeavesTheValueForTheNextOne) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto [sender, receiver] = OneShot<Value>::make();
  std::stop_source stop;
  auto stopped = rt.spawn_future(ends_aborted(receive(receiver, stop.get_token())));
  drain(rt);
  stop.request_stop();
  ASSERT_TRUE(finishes(stopped));
  EXPECT_TRUE(stopped.get());

  EXPECT_TRUE(sender.send(std::make_unique<int>(6)));
  auto later = rt.spawn_future(receive(receiver));
  ASSERT_TRUE(finishes(later));
  Result<Value> got = later.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, 6);
}

}  // namespace
}  // namespace sondrel
