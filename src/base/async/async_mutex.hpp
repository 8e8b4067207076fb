#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "base/asio.hpp"
#include "base/async/detail/waiter.hpp"

namespace sondrel {

// A mutex for coroutines: waiting for it suspends the coroutine instead of blocking its thread.
// Waiters get the lock strictly in the order they asked for it; unlocking hands it straight to
// the first waiter. Ownership travels in the Guard itself, so a hand-over whose waiter is gone
// before it resumes (cancelled, or its executor shut down) passes the lock on instead of keeping
// it. The mutex may be destroyed while a Guard is still out.
//
// lock() is awaited on a runtime coroutine; a Guard may be released on any thread.
class AsyncMutex {
  struct State;

 public:
  // Holds the lock; releases it when destroyed or reset.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        reset();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Guard() { reset(); }

    bool owns_lock() const { return state_ != nullptr; }
    void reset() {
      if (auto state = std::move(state_)) state->unlock();
    }

   private:
    friend class AsyncMutex;
    friend struct AsyncMutex::State;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. A stop request while waiting throws operation_aborted and leaves the
  // queue as if this waiter had never joined it.
  Task<Guard> lock(std::stop_token stop = {}) {
    std::shared_ptr<State> state = state_;
    return detail::suspend<Guard>(
        state, std::move(stop),
        [state](const detail::WaiterPtr<Guard>& waiter, detail::Wakeups& wakeups) {
          if (!state->locked) {
            state->locked = true;
            waiter->complete(wakeups, Guard(state));
          } else {
            state->waiters.push_back(waiter);
          }
        },
        [state](const detail::WaiterPtr<Guard>& waiter) { std::erase(state->waiters, waiter); });
  }

 private:
  struct State : std::enable_shared_from_this<State> {
    void unlock() {
      detail::Wakeups wakeups;
      std::lock_guard lock(mutex);
      if (waiters.empty()) {
        locked = false;
        return;
      }
      detail::WaiterPtr<Guard> next = std::move(waiters.front());
      waiters.pop_front();
      next->complete(wakeups, Guard(shared_from_this()));
    }

    std::mutex mutex;
    bool locked = false;                           // guarded by `mutex`
    std::deque<detail::WaiterPtr<Guard>> waiters;  // guarded by `mutex`
  };

  std::shared_ptr<State> state_;
};

}  // namespace sondrel
