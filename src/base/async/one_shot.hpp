#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/asio.hpp"
#include "base/async/detail/waiter.hpp"
#include "base/result.hpp"

namespace sondrel {

// What a receiver gets when no value will ever come: the sender was dropped without sending, or
// the value was already received.
inline constexpr const char* kOneShotSenderDropped = "one-shot sender dropped without sending";

// A single value handed from one place to another, once.
//
//   auto [sender, receiver] = OneShot<int>::make();
//   sender.send(7);                                // any thread
//   Result<int> got = co_await receiver.receive();  // a runtime coroutine
//
// Both ends are move-only. The sender may be used and dropped on any thread; the receiver is
// awaited by one coroutine at a time.
template <typename T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::optional<T> value;               // guarded by `mutex`
    bool sender_done = false;             // sent or dropped; guarded by `mutex`
    bool receiver_gone = false;           // guarded by `mutex`
    detail::WaiterPtr<Result<T>> waiter;  // guarded by `mutex`
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        finish(std::nullopt);
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { finish(std::nullopt); }

    // Delivers `value`. False when it cannot arrive: already sent, or the receiver is gone.
    bool send(T value) { return finish(std::optional<T>(std::move(value))); }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool finish(std::optional<T> value) {
      std::shared_ptr<State> state = std::move(state_);
      if (!state) return false;
      detail::Wakeups wakeups;
      std::lock_guard lock(state->mutex);
      if (state->sender_done) return false;
      state->sender_done = true;
      bool delivered = value.has_value() && !state->receiver_gone;
      if (delivered) state->value = std::move(value);
      if (state->waiter) {
        detail::WaiterPtr<Result<T>> waiter = std::move(state->waiter);
        waiter->complete(wakeups, take(*state));
      }
      return delivered;
    }

    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        leave();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Receiver() { leave(); }

    // The value, or kOneShotSenderDropped. A stop request while waiting throws
    // operation_aborted and leaves the value, if one comes, for a later receive.
    Task<Result<T>> receive(std::stop_token stop = {}) {
      std::shared_ptr<State> state = state_;
      return detail::suspend<Result<T>>(
          state, std::move(stop),
          [state](const detail::WaiterPtr<Result<T>>& waiter, detail::Wakeups& wakeups) {
            if (state->sender_done || state->waiter) {
              // A second concurrent receive gets nothing rather than displacing the first.
              waiter->complete(wakeups, state->waiter ? dropped() : take(*state));
            } else {
              state->waiter = waiter;
            }
          },
          [state](const detail::WaiterPtr<Result<T>>& waiter) {
            if (state->waiter == waiter) state->waiter.reset();
          });
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void leave() {
      std::shared_ptr<State> state = std::move(state_);
      if (!state) return;
      std::optional<T> unclaimed;  // destroyed after the lock
      std::lock_guard lock(state->mutex);
      state->receiver_gone = true;
      unclaimed = std::move(state->value);
    }

    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }

 private:
  static Result<T> dropped() { return make_error(kOneShotSenderDropped); }

  // Under the lock, once the sender is done.
  static Result<T> take(State& state) {
    if (!state.value) return dropped();
    Result<T> out(std::move(*state.value));
    state.value.reset();
    return out;
  }
};

}  // namespace sondrel
