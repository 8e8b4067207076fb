#include "platform/fake/fake_keyboard_hook.hpp"

#include <pthread.h>

namespace sondrel::platform::fake {

FakeKeyboardHook::~FakeKeyboardHook() { stop(); }

Result<void> FakeKeyboardHook::start(EventHandler handler) {
  std::lock_guard lock(mutex_);
  ++start_attempts_;
  if (start_failure_) {
    std::string error = std::move(*start_failure_);
    start_failure_.reset();
    return make_error(std::move(error));
  }
  if (running_) return make_error("keyboard hook already running");
  handler_ = std::move(handler);
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return {};
}

void FakeKeyboardHook::stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    queue_.clear();
    thread = std::move(thread_);
  }
  changed_.notify_all();
  thread.join();
  std::lock_guard lock(mutex_);
  handler_ = nullptr;
}

void FakeKeyboardHook::run() {
  ::pthread_setname_np(::pthread_self(), "fake-kbd-hook");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !running_ || !queue_.empty(); });
    if (!running_) break;
    KeyEvent event = queue_.front();
    queue_.pop_front();
    delivering_ = true;
    lock.unlock();
    handler_(event);
    lock.lock();
    delivering_ = false;
    changed_.notify_all();
  }
  delivering_ = false;
  changed_.notify_all();
}

void FakeKeyboardHook::fail_next_start(std::string error) {
  std::lock_guard lock(mutex_);
  start_failure_ = std::move(error);
}

void FakeKeyboardHook::push(const KeyEvent& event) {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    queue_.push_back(event);
  }
  changed_.notify_all();
}

void FakeKeyboardHook::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !running_ || (queue_.empty() && !delivering_); });
}

bool FakeKeyboardHook::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

int FakeKeyboardHook::start_attempts() const {
  std::lock_guard lock(mutex_);
  return start_attempts_;
}

}  // namespace sondrel::platform::fake
