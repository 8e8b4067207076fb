#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fake/fake_keyboard_hook.hpp"
#include "support/subprocess.hpp"

namespace sondrel::platform::fake {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::mutex mutex;
  std::vector<uint16_t> keys;
  std::vector<std::thread::id> threads;

  KeyboardHook::EventHandler handler() {
    return [this](const KeyEvent& event) {
      std::lock_guard lock(mutex);
      keys.push_back(event.virtual_key);
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::vector<uint16_t> seen() {
    std::lock_guard lock(mutex);
    return keys;
  }
};

TEST(FakeKeyboardHook, DeliversInPushOrderOnItsOwnThread) {
  FakeKeyboardHook hook;
  Recorder recorder;
  ASSERT_TRUE(hook.start(recorder.handler()));

  std::vector<uint16_t> pushed;
  for (uint16_t key = 1; key <= 200; ++key) {
    pushed.push_back(key);
    if (key % 2) {
      hook.press(key);
    } else {
      hook.release(key);
    }
  }
  hook.drain();

  EXPECT_EQ(recorder.seen(), pushed);
  std::lock_guard lock(recorder.mutex);
  for (std::thread::id id : recorder.threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, recorder.threads.front());
  }
}

TEST(FakeKeyboardHook, SeesNothingWhileNotInstalled) {
  FakeKeyboardHook hook;
  Recorder recorder;
  hook.press(1);

  ASSERT_TRUE(hook.start(recorder.handler()));
  hook.press(2);
  hook.drain();
  hook.stop();
  hook.press(3);

  ASSERT_TRUE(hook.start(recorder.handler()));
  hook.press(4);
  hook.drain();

  EXPECT_EQ(recorder.seen(), (std::vector<uint16_t>{2, 4}));
}

TEST(FakeKeyboardHook, AFailedStartCanBeRetried) {
  FakeKeyboardHook hook;
  Recorder recorder;
  hook.fail_next_start("Access is denied.");

  auto first = hook.start(recorder.handler());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "Access is denied.");
  EXPECT_FALSE(hook.running());

  EXPECT_TRUE(hook.start(recorder.handler()));
  EXPECT_FALSE(hook.start(recorder.handler())) << "a running hook refuses a second start";
  EXPECT_EQ(hook.start_attempts(), 3);
}

TEST(FakeKeyboardHook, StopReturnsOnlyAfterTheRunningHandler) {
  FakeKeyboardHook hook;
  std::atomic<bool> entered = false, finished = false;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(hook.start([&](const KeyEvent&) {
    entered = true;
    released.wait();
    finished = true;
  }));
  hook.press(1);
  ASSERT_TRUE(sondrel::testing::wait_until([&] { return entered.load(); }, 10s));

  std::atomic<bool> finished_when_stopped = false;
  std::thread stopper([&] {
    hook.stop();
    finished_when_stopped = finished.load();
  });
  std::this_thread::sleep_for(20ms);  // gives a stop that does not wait the chance to return early
  release.set_value();
  stopper.join();

  EXPECT_TRUE(finished_when_stopped);
}

}  // namespace
}  // namespace sondrel::platform::fake
