#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "base/asio.hpp"
#include "base/async/detail/waiter.hpp"

namespace sondrel {

// A single value that changes over time. The sender replaces it; each receiver sees the latest
// value and can wait for the next change. Every send is a change and raises the version by one;
// a receiver that was not waiting when several sends happened wakes once and sees the latest.
// When the sender is gone the watch is closed: the last value stays readable.
//
//   auto [sender, receiver] = Watch<State>::make(State{});
//   sender.send(next);                            // any thread
//   while (co_await receiver.changed()) use(receiver.get());
//
// The sender is move-only; receivers are copyable and each copy remembers what it has seen.
// Everything may be called from any thread except changed(), which is awaited on a runtime
// coroutine, one at a time per receiver copy. T must be copyable.
template <typename T>
class Watch {
  struct State {
    std::mutex mutex;
    T value;                                                          // guarded by `mutex`
    uint64_t version = 0;                                             // guarded by `mutex`
    bool closed = false;                                              // guarded by `mutex`
    std::vector<detail::WaiterPtr<std::optional<uint64_t>>> waiters;  // guarded by `mutex`

    explicit State(T initial) : value(std::move(initial)) {}
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { close(); }

    // Replaces the value and wakes every receiver waiting in changed().
    void send(T value) {
      if (!state_) return;
      detail::Wakeups wakeups;
      std::lock_guard lock(state_->mutex);
      std::swap(state_->value, value);  // the old value is destroyed after the lock
      ++state_->version;
      for (auto& waiter : state_->waiters) waiter->complete(wakeups, state_->version);
      state_->waiters.clear();
    }

    T get() const {
      std::lock_guard lock(state_->mutex);
      return state_->value;
    }

   private:
    friend class Watch;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void close() {
      std::shared_ptr<State> state = std::move(state_);
      if (!state) return;
      detail::Wakeups wakeups;
      std::lock_guard lock(state->mutex);
      state->closed = true;
      for (auto& waiter : state->waiters) waiter->complete(wakeups, std::nullopt);
      state->waiters.clear();
    }

    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    // The latest value.
    T get() const {
      std::lock_guard lock(state_->mutex);
      return state_->value;
    }
    // The latest version: 0 for the initial value, +1 per send.
    uint64_t version() const {
      std::lock_guard lock(state_->mutex);
      return state_->version;
    }
    // The version this receiver has seen (the one current when it was made or last woke).
    uint64_t seen_version() const { return seen_; }

    // True once the version differs from the one this receiver has seen (at once if it already
    // does), marking the new version seen; false when the sender is gone and nothing unseen
    // is left. A stop request while waiting throws operation_aborted.
    Task<bool> changed(std::stop_token stop = {}) {
      std::shared_ptr<State> state = state_;
      uint64_t seen = seen_;
      auto park = [state, seen](const detail::WaiterPtr<std::optional<uint64_t>>& waiter,
                                detail::Wakeups& wakeups) {
        if (state->version != seen) {
          waiter->complete(wakeups, std::optional<uint64_t>(state->version));
        } else if (state->closed) {
          waiter->complete(wakeups, std::optional<uint64_t>());
        } else {
          state->waiters.push_back(waiter);
        }
      };
      auto unpark = [state](const detail::WaiterPtr<std::optional<uint64_t>>& waiter) {
        std::erase(state->waiters, waiter);
      };
      // Named, not temporaries: g++ 12 destroys a capturing lambda twice when it is a temporary
      // inside a co_await expression.
      std::optional<uint64_t> now = co_await detail::suspend<std::optional<uint64_t>>(
          state, std::move(stop), std::move(park), std::move(unpark));
      if (!now) co_return false;
      seen_ = *now;
      co_return true;
    }

   private:
    friend class Watch;
    Receiver(std::shared_ptr<State> state, uint64_t seen) : state_(std::move(state)), seen_(seen) {}

    std::shared_ptr<State> state_;
    uint64_t seen_;  // owned by the coroutine using this copy
  };

  static std::pair<Sender, Receiver> make(T initial) {
    auto state = std::make_shared<State>(std::move(initial));
    return {Sender(state), Receiver(state, 0)};
  }
};

}  // namespace sondrel
