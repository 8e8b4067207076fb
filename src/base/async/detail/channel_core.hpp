#pragma once

// What the unbounded and the bounded channel share: the queue, the sender count and closing,
// and the receiving side.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/asio.hpp"
#include "base/async/detail/waiter.hpp"

namespace sondrel::detail {

template <typename T>
struct ChannelState {
  // A bounded sender waiting for room, with the item it brings.
  struct PendingSend {
    WaiterPtr<bool> waiter;
    T item;
  };

  explicit ChannelState(size_t capacity) : capacity(capacity) {}

  bool has_room() const { return capacity == 0 || items.size() < capacity; }

  // Under `mutex`: no more sends; wakes the waiting receiver (there are no items, or it would
  // not wait) and the senders waiting for room, whose items are dropped.
  void close(Wakeups& wakeups, std::deque<PendingSend>& dropped) {
    closed = true;
    for (auto& waiter : receivers) waiter->complete(wakeups, std::optional<T>());
    receivers.clear();
    for (auto& pending : pending_sends) pending.waiter->complete(wakeups, false);
    dropped = std::move(pending_sends);
    pending_sends.clear();
  }

  // Under `mutex`: the next item, refilling from the first sender waiting for room.
  std::optional<T> pop(Wakeups& wakeups) {
    if (items.empty()) return std::nullopt;
    std::optional<T> item(std::move(items.front()));
    items.pop_front();
    if (!pending_sends.empty()) {
      PendingSend next = std::move(pending_sends.front());
      pending_sends.pop_front();
      items.push_back(std::move(next.item));
      next.waiter->complete(wakeups, true);
    }
    return item;
  }

  // Under `mutex`: hands `item` to a waiting receiver or queues it; the caller checked room.
  void push(Wakeups& wakeups, T&& item) {
    if (!receivers.empty()) {
      WaiterPtr<std::optional<T>> waiter = std::move(receivers.front());
      receivers.pop_front();
      waiter->complete(wakeups, std::optional<T>(std::move(item)));
    } else {
      items.push_back(std::move(item));
    }
  }

  std::mutex mutex;
  const size_t capacity;  // 0: unbounded
  // All guarded by `mutex`:
  std::deque<T> items;
  std::deque<WaiterPtr<std::optional<T>>> receivers;
  std::deque<PendingSend> pending_sends;
  size_t senders = 1;
  bool closed = false;  // by close(), the last sender or the receiver
};

// A sender handle: copies share the channel; the last one dropped closes it.
template <typename T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : state_(other.state_) { join(); }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(const ChannelSender& other) {
    if (this != &other) {
      leave();
      state_ = other.state_;
      join();
    }
    return *this;
  }
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      leave();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelSender() { leave(); }

  // Closes the channel for every sender; items already queued are still received.
  void close() {
    if (!state_) return;
    std::deque<typename ChannelState<T>::PendingSend> dropped;
    Wakeups wakeups;
    std::lock_guard lock(state_->mutex);
    state_->close(wakeups, dropped);
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 protected:
  explicit ChannelSender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<ChannelState<T>> state_;

 private:
  void join() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void leave() {
    std::shared_ptr<ChannelState<T>> state = std::move(state_);
    if (!state) return;
    std::deque<typename ChannelState<T>::PendingSend> dropped;
    Wakeups wakeups;
    std::lock_guard lock(state->mutex);
    if (--state->senders == 0 && !state->closed) state->close(wakeups, dropped);
  }
};

// The one receiving end; dropping it closes the channel and discards what is queued.
template <typename T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      leave();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelReceiver() { leave(); }

  // The next item in send order, or nullopt once the channel is closed and drained. A stop
  // request while waiting throws operation_aborted and takes no item.
  Task<std::optional<T>> receive(std::stop_token stop = {}) {
    std::shared_ptr<ChannelState<T>> state = state_;
    return suspend<std::optional<T>>(
        state, std::move(stop),
        [state](const WaiterPtr<std::optional<T>>& waiter, Wakeups& wakeups) {
          if (!state->items.empty() || state->closed) {
            waiter->complete(wakeups, state->pop(wakeups));
          } else {
            state->receivers.push_back(waiter);
          }
        },
        [state](const WaiterPtr<std::optional<T>>& waiter) {
          std::erase(state->receivers, waiter);
        });
  }

 protected:
  explicit ChannelReceiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}

 private:
  void leave() {
    std::shared_ptr<ChannelState<T>> state = std::move(state_);
    if (!state) return;
    std::deque<typename ChannelState<T>::PendingSend> dropped;
    std::deque<T> discarded;  // destroyed after the lock
    Wakeups wakeups;
    std::lock_guard lock(state->mutex);
    discarded = std::move(state->items);
    state->items.clear();
    state->close(wakeups, dropped);
  }

  std::shared_ptr<ChannelState<T>> state_;
};

}  // namespace sondrel::detail
