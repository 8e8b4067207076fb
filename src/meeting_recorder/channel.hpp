#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/clock.hpp"

// An unbounded channel between two threads: one sending end, one receiving end. Sending never
// blocks; dropping the sender closes the channel once what was sent is taken, and sending after
// the receiver was dropped discards the value.
namespace sondrel::meeting_recorder {

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> values;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::stop_source* waiter = nullptr;  // a receiver waiting on a clock

  void wake() {
    changed.notify_all();
    if (waiter != nullptr) waiter->request_stop();
  }
};
}  // namespace detail

template <typename T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ChannelSender() { reset(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    state_->values.push_back(std::move(value));
    state_->wake();
    return true;
  }
  // Closes the channel from this end.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
      state_->wake();
    }
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ChannelReceiver() { reset(); }

  // The next value; none once the sender is gone and everything was taken.
  std::optional<T> receive() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->values.empty() || state_->sender_gone; });
    return take(lock);
  }

  // The same, waiting on `clock` until `deadline` at most.
  std::optional<T> receive_until(Clock& clock, Clock::SteadyTime deadline) {
    if (!state_) return std::nullopt;
    for (;;) {
      std::stop_source wake;
      {
        std::unique_lock lock(state_->mutex);
        if (!state_->values.empty() || state_->sender_gone) return take(lock);
        state_->waiter = &wake;
      }
      const bool reached = clock.block_until(deadline, wake.get_token());
      std::unique_lock lock(state_->mutex);
      state_->waiter = nullptr;
      if (reached) return take(lock);
    }
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      state_->values.clear();
    }
    state_.reset();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->values.empty()) return std::nullopt;
    T value = std::move(state_->values.front());
    state_->values.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace sondrel::meeting_recorder
