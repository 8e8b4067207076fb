#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/keyboard_hook.hpp"

namespace sondrel::platform::fake {

// A keyboard hook fed by the test. Like a real hook it delivers on a thread of its own
// ("fake-kbd-hook"), in push order, and sees nothing while it is not installed.
class FakeKeyboardHook : public KeyboardHook {
 public:
  FakeKeyboardHook() = default;
  FakeKeyboardHook(const FakeKeyboardHook&) = delete;
  FakeKeyboardHook& operator=(const FakeKeyboardHook&) = delete;
  ~FakeKeyboardHook() override;

  Result<void> start(EventHandler handler) override;
  void stop() override;

  // The next `start` fails with `error` (once), as when the system refuses the hook.
  void fail_next_start(std::string error);
  // Queues an event for the hook thread; dropped when the hook is not running.
  void push(const KeyEvent& event);
  void press(uint16_t virtual_key) { push(KeyEvent{.virtual_key = virtual_key, .key_down = true}); }
  void release(uint16_t virtual_key) {
    push(KeyEvent{.virtual_key = virtual_key, .key_down = false});
  }
  // Blocks until every event pushed so far has been handled (or the hook stopped).
  void drain();

  bool running() const;
  int start_attempts() const;

 private:
  void run();

  EventHandler handler_;  // set by start before the thread runs, cleared by stop after it ended
  std::thread thread_;    // started by start, joined by stop

  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<KeyEvent> queue_;
  bool running_ = false;
  bool delivering_ = false;  // the handler is running now
  std::optional<std::string> start_failure_;
  int start_attempts_ = 0;
};

}  // namespace sondrel::platform::fake
