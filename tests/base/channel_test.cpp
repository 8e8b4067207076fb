#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "async_test_util.hpp"
#include "base/async/bounded_channel.hpp"
#include "base/async/unbounded_channel.hpp"
#include "base/runtime.hpp"

namespace sondrel {
namespace {

using testing::drain;
using testing::ends_aborted;
using testing::finishes;
using testing::is_ready;

// The two channel kinds behind one shape, for the behaviour they share.
struct Unbounded {
  using Channel = UnboundedChannel<std::string>;
  static auto make() { return Channel::make(); }
  static Task<bool> send(Channel::Sender& s, std::string item) {
    co_return s.send(std::move(item));
  }
};
struct Bounded {
  using Channel = BoundedChannel<std::string>;
  static auto make() { return Channel::make(4); }
  static Task<bool> send(Channel::Sender& s, std::string item) {
    co_return co_await s.send(std::move(item));
  }
};

template <typename Kind>
class ChannelTest : public ::testing::Test {
 protected:
  using Sender = typename Kind::Channel::Sender;
  using Receiver = typename Kind::Channel::Receiver;

  bool send(Sender& sender, std::string item) {
    auto sent = rt.spawn_future(Kind::send(sender, std::move(item)));
    EXPECT_TRUE(finishes(sent));
    return sent.get();
  }
  static Task<std::optional<std::string>> receive_task(Receiver& r, std::stop_token stop = {}) {
    co_return co_await r.receive(std::move(stop));
  }
  std::future<std::optional<std::string>> receive(Receiver& receiver) {
    return rt.spawn_future(receive_task(receiver));
  }
  std::optional<std::string> receive_now(Receiver& receiver) {
    auto got = receive(receiver);
    EXPECT_TRUE(finishes(got));
    return got.get();
  }

  Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
};

using Kinds = ::testing::Types<Unbounded, Bounded>;
TYPED_TEST_SUITE(ChannelTest, Kinds);

TYPED_TEST(ChannelTest, ClosedChannelIsDrainedBeforeItEnds) {
  enum class Closing { close_call, last_sender_dropped };
  for (Closing how : {Closing::close_call, Closing::last_sender_dropped}) {
    SCOPED_TRACE(static_cast<int>(how));
    auto [sender, receiver] = TypeParam::make();
    std::optional<typename TestFixture::Sender> copy = sender;
    EXPECT_TRUE(this->send(sender, "one"));
    EXPECT_TRUE(this->send(*copy, "two"));
    EXPECT_TRUE(this->send(sender, "three"));
    if (how == Closing::close_call) {
      copy->close();
      EXPECT_FALSE(this->send(sender, "late"));
    } else {
      { auto gone = std::move(sender); }
      EXPECT_FALSE(copy->is_closed());  // one handle left
      copy.reset();
    }
    EXPECT_EQ(this->receive_now(receiver), "one");
    EXPECT_EQ(this->receive_now(receiver), "two");
    EXPECT_EQ(this->receive_now(receiver), "three");
    EXPECT_EQ(this->receive_now(receiver), std::nullopt);
    EXPECT_EQ(this->receive_now(receiver), std::nullopt);
  }
}

TYPED_TEST(ChannelTest, WaitingReceiverGetsTheNextItemOrTheEnd) {
  auto [sender, receiver] = TypeParam::make();
  auto first = this->receive(receiver);
  drain(this->rt);
  EXPECT_FALSE(is_ready(first));
  EXPECT_TRUE(this->send(sender, "item"));
  ASSERT_TRUE(finishes(first));
  EXPECT_EQ(first.get(), "item");

  auto second = this->receive(receiver);
  drain(this->rt);
  EXPECT_FALSE(is_ready(second));
  { auto gone = std::move(sender); }
  ASSERT_TRUE(finishes(second));
  EXPECT_EQ(second.get(), std::nullopt);
}

TYPED_TEST(ChannelTest, DroppedReceiverClosesTheChannel) {
  auto [sender, receiver] = TypeParam::make();
  EXPECT_TRUE(this->send(sender, "queued"));
  { auto gone = std::move(receiver); }
  EXPECT_TRUE(sender.is_closed());
  EXPECT_FALSE(this->send(sender, "unread"));
}

TYPED_TEST(ChannelTest, StoppedReceiveTakesNoItem) {
  auto [sender, receiver] = TypeParam::make();
  std::stop_source stop;
  auto stopped =
      this->rt.spawn_future(ends_aborted(TestFixture::receive_task(receiver, stop.get_token())));
  drain(this->rt);
  stop.request_stop();
  ASSERT_TRUE(finishes(stopped));
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(this->send(sender, "kept"));
  EXPECT_EQ(this->receive_now(receiver), "kept");
}

TEST(UnboundedChannel, ItemsFromManyThreadsAllArriveInEachThreadsOrder) {
  Runtime rt({.worker_threads = 2, .blocking_threads = 1});
  struct Block {
    int producer;
    int seq;
    std::vector<int16_t> samples;  // as the capture thread sends PCM
  };
  auto [sender, receiver] = UnboundedChannel<Block>::make();
  constexpr int kProducers = 8;
  constexpr int kBlocks = 2000;
  auto collected = rt.spawn_future(
      [](UnboundedChannel<Block>::Receiver rx) -> Task<std::map<int, std::vector<int>>> {
        std::map<int, std::vector<int>> seen;
        while (std::optional<Block> block = co_await rx.receive()) {
          seen[block->producer].push_back(block->seq);
        }
        co_return seen;
      }(std::move(receiver)));
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx = sender]() mutable {
      for (int i = 0; i < kBlocks; ++i) {
        EXPECT_TRUE(tx.send(Block{p, i, std::vector<int16_t>(160, static_cast<int16_t>(i))}));
      }
    });
  }
  { auto last_of_ours = std::move(sender); }
  for (auto& t : producers) t.join();  // each drops its handle; the last one closes

  ASSERT_TRUE(finishes(collected));
  std::map<int, std::vector<int>> seen = collected.get();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kProducers));
  std::vector<int> in_order(kBlocks);
  for (int i = 0; i < kBlocks; ++i) in_order[i] = i;
  for (auto& [producer, seqs] : seen) EXPECT_EQ(seqs, in_order) << "producer " << producer;
}

Task<bool> send_bounded(BoundedChannel<int>::Sender& s, int item, std::stop_token stop = {}) {
  co_return co_await s.send(item, std::move(stop));
}

std::optional<int> receive_one(Runtime& rt, BoundedChannel<int>::Receiver& receiver) {
  auto got = rt.spawn_future([](BoundedChannel<int>::Receiver& r) -> Task<std::optional<int>> {
    co_return co_await r.receive();
  }(receiver));
  EXPECT_TRUE(finishes(got));
  return got.get();
}

// Everything left, once the channel is closed.
std::vector<int> receive_rest(Runtime& rt, BoundedChannel<int>::Receiver& receiver) {
  std::vector<int> items;
  while (std::optional<int> item = receive_one(rt, receiver)) items.push_back(*item);
  return items;
}

TEST(BoundedChannel, SendWaitsForRoomAndWaitingSendersGoInOrder) {
  for (size_t capacity : {1u, 3u}) {
    SCOPED_TRACE(capacity);
    Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    auto [sender, receiver] = BoundedChannel<int>::make(capacity);
    for (size_t i = 0; i < capacity; ++i) {
      auto sent = rt.spawn_future(send_bounded(sender, static_cast<int>(i)));
      ASSERT_TRUE(finishes(sent));
      EXPECT_TRUE(sent.get());
    }
    auto waiting_a = rt.spawn_future(send_bounded(sender, 100));
    drain(rt);
    auto waiting_b = rt.spawn_future(send_bounded(sender, 101));
    drain(rt);
    EXPECT_FALSE(is_ready(waiting_a));
    EXPECT_FALSE(is_ready(waiting_b));

    EXPECT_EQ(receive_one(rt, receiver), 0);
    ASSERT_TRUE(finishes(waiting_a));
    EXPECT_TRUE(waiting_a.get());
    drain(rt);
    EXPECT_FALSE(is_ready(waiting_b));  // the room went to the first in line

    EXPECT_EQ(receive_one(rt, receiver), capacity == 1 ? 100 : 1);
    ASSERT_TRUE(finishes(waiting_b));
    EXPECT_TRUE(waiting_b.get());

    sender.close();
    std::vector<int> expected;
    for (size_t i = 2; i < capacity; ++i) expected.push_back(static_cast<int>(i));
    if (capacity > 1) expected.push_back(100);
    expected.push_back(101);
    EXPECT_EQ(receive_rest(rt, receiver), expected);
  }
}

TEST(BoundedChannel, WaitingSendersFailWhenTheChannelCloses) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  for (bool receiver_dropped : {false, true}) {
    SCOPED_TRACE(receiver_dropped);
    auto [sender, receiver] = BoundedChannel<int>::make(1);
    auto first = rt.spawn_future(send_bounded(sender, 1));
    ASSERT_TRUE(finishes(first));
    auto blocked = rt.spawn_future(send_bounded(sender, 2));
    drain(rt);
    EXPECT_FALSE(is_ready(blocked));
    std::optional<BoundedChannel<int>::Receiver> rx(std::move(receiver));
    if (receiver_dropped) {
      rx.reset();
    } else {
      sender.close();
    }
    ASSERT_TRUE(finishes(blocked));
    EXPECT_FALSE(blocked.get());
    if (rx) {  // the queued item is still drained; the refused one never arrives
      EXPECT_EQ(receive_rest(rt, *rx), std::vector<int>{1});
    }
  }
}

TEST(BoundedChannel, StoppedSendLeavesTheQueueAlone) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto [sender, receiver] = BoundedChannel<int>::make(1);
  ASSERT_TRUE(finishes(rt.spawn_future(send_bounded(sender, 1))));
  std::stop_source stop;
  auto stopped = rt.spawn_future(ends_aborted(send_bounded(sender, 2, stop.get_token())));
  drain(rt);
  auto after = rt.spawn_future(send_bounded(sender, 3));
  drain(rt);
  stop.request_stop();
  ASSERT_TRUE(finishes(stopped));
  EXPECT_TRUE(stopped.get());

  // The room freed by the first item goes to the sender behind the stopped one.
  EXPECT_EQ(receive_one(rt, receiver), 1);
  ASSERT_TRUE(finishes(after));
  EXPECT_TRUE(after.get());
  sender.close();
  EXPECT_EQ(receive_rest(rt, receiver), std::vector<int>{3});
}

}  // namespace
}  // namespace sondrel
