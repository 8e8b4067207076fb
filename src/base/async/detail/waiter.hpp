#pragma once

// The waiting machinery shared by the async primitives: a parked coroutine is a stored asio
// completion handler; waking it posts the handler to the coroutine's own executor. A primitive
// keeps its state behind one std::mutex and only ever completes waiters after releasing it, so
// a waker never runs a waiter's code on its own stack or under a lock.

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "base/asio.hpp"

namespace sondrel::detail {

// A move-only completion handler with the executor work it keeps alive. Calling it posts the
// handler with the given arguments to the handler's associated executor. Destroying it uncalled
// destroys the handler (for a coroutine: the suspended frames, unwound through its executor).
template <typename... Args>
class Completion {
 public:
  Completion() = default;

  template <typename Handler>
  explicit Completion(Handler handler)
      : impl_(std::make_unique<Impl<Handler>>(std::move(handler))) {}

  explicit operator bool() const { return impl_ != nullptr; }

  // Call without holding any lock. Leaves *this empty.
  void operator()(Args... args) {
    std::unique_ptr<Base> impl = std::move(impl_);
    impl->post(std::move(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void post(Args&&... args) = 0;
  };

  template <typename Handler>
  struct Impl final : Base {
    explicit Impl(Handler h)
        : handler(std::move(h)),
          work(asio::prefer(asio::get_associated_executor(handler),
                            asio::execution::outstanding_work.tracked)) {}

    void post(Args&&... args) override {
      asio::post(work, [h = std::move(handler), ... a = std::move(args)]() mutable {
        std::move(h)(std::move(a)...);
      });
    }

    Handler handler;
    decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                          asio::execution::outstanding_work.tracked)) work;
  };

  std::unique_ptr<Base> impl_;
};

// Completions gathered under a primitive's lock and fired when this object is destroyed. Declare
// it before the lock guard so that it outlives the guard: the lock is released first.
class Wakeups {
 public:
  Wakeups() = default;
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;
  ~Wakeups() {
    for (std::unique_ptr<Call>& call : calls_) call->run();
  }

  template <typename R>
  void add(Completion<R>&& completion, R value) {
    calls_.push_back(std::make_unique<CallImpl<R>>(std::move(completion), std::move(value)));
  }

 private:
  struct Call {
    virtual ~Call() = default;
    virtual void run() = 0;
  };
  template <typename R>
  struct CallImpl final : Call {
    CallImpl(Completion<R>&& c, R v) : completion(std::move(c)), value(std::move(v)) {}
    void run() override { completion(std::move(value)); }
    Completion<R> completion;
    R value;
  };

  std::vector<std::unique_ptr<Call>> calls_;
};

// One suspended coroutine waiting for an R. Shared between the waiting frame and the primitive's
// queue; both fields are guarded by the primitive's mutex. An empty completion with `cancelled`
// unset means "not parked yet"; a waker that takes the completion owns the wake-up.
template <typename R>
struct Waiter {
  Completion<std::optional<R>> completion;  // completed with nullopt when cancelled
  bool cancelled = false;

  // For a waker, under the lock: hands `value` to the waiter through `wakeups`.
  void complete(Wakeups& wakeups, R value) {
    wakeups.add(std::move(completion), std::optional<R>(std::move(value)));
  }
};

template <typename R>
using WaiterPtr = std::shared_ptr<Waiter<R>>;

// Suspends the calling coroutine until a primitive hands it an R.
//
// `park(waiter, wakeups)` runs under `state->mutex` once the waiter holds its completion; it
// either completes the waiter at once (`waiter->complete(wakeups, value)`) or queues it for a
// later waker. `unpark(waiter)` runs under the same lock when a stop request arrives while the
// waiter is queued and must take it out of the queue; the wait then ends with
// asio::error::operation_aborted thrown, as asio's own cancelled waits do, and the primitive is
// left as if the wait had never started. A waker that already took the completion wins over a
// later stop request: the value is delivered, never lost.
template <typename R, typename State, typename Park, typename Unpark>
Task<R> suspend(std::shared_ptr<State> state, std::stop_token stop, Park park, Unpark unpark) {
  auto waiter = std::make_shared<Waiter<R>>();
  std::stop_callback on_stop(stop, [state, waiter, unpark]() mutable {
    Wakeups wakeups;
    std::lock_guard lock(state->mutex);
    waiter->cancelled = true;
    if (waiter->completion) {
      unpark(waiter);
      wakeups.add(std::move(waiter->completion), std::optional<R>());
    }
  });
  std::optional<R> outcome =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<R>)>(
          [&](auto handler) {
            // This runs while the coroutine is suspended: once the lock is released another
            // thread may resume and destroy the frame, so only locals are used after that.
            std::shared_ptr<State> s = state;
            WaiterPtr<R> w = waiter;
            Wakeups wakeups;
            std::lock_guard lock(s->mutex);
            w->completion = Completion<std::optional<R>>(std::move(handler));
            if (w->cancelled) {
              wakeups.add(std::move(w->completion), std::optional<R>());
            } else {
              park(w, wakeups);
            }
          },
          asio::use_awaitable);
  if (!outcome) throw boost::system::system_error(asio::error::operation_aborted);
  co_return std::move(*outcome);
}

}  // namespace sondrel::detail
