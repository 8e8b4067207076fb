#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "base/asio.hpp"
#include "base/async/detail/waiter.hpp"
#include "base/log.hpp"

namespace sondrel {

// A background task that another place can stop and then wait for, as the offline engine's stop
// does with its setup task:
//
//   AbortableTask task = AbortableTask::spawn(runtime.executor(), [](std::stop_token stop) {
//     return run_setup(stop);
//   });
//   task.abort();           // any thread
//   co_await task.wait();   // returns once the body has ended
//
// abort() requests a stop on the token the body was given. The waits of Clock and of the
// primitives in base/async end at once with operation_aborted when their token is stopped, so a
// body that passes its token to its waits stops at its next suspension point; one that ignores it
// runs to its end. An abort before the body starts makes it end without running. The end of the
// body, an abort or an exception (logged, never rethrown) count alike: wait() reports no
// outcome. Dropping the handle leaves the task running.
class AbortableTask {
 public:
  using Body = std::function<Task<void>(std::stop_token)>;

  static AbortableTask spawn(asio::any_io_executor executor, Body body) {
    auto state = std::make_shared<State>();
    asio::co_spawn(executor, run(state, std::move(body)), asio::detached);
    return AbortableTask(std::move(state));
  }

  AbortableTask(AbortableTask&&) noexcept = default;
  AbortableTask& operator=(AbortableTask&&) noexcept = default;

  void abort() { state_->stop.request_stop(); }

  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->ended;
  }

  // Suspends the calling coroutine until the body has ended (at once when it has).
  Task<void> wait() const {
    std::shared_ptr<State> state = state_;
    // Named first: g++ 12 destroys a capturing lambda twice when it is written inside co_await.
    auto park = [state](const detail::WaiterPtr<bool>& waiter, detail::Wakeups& wakeups) {
      if (state->ended) {
        waiter->complete(wakeups, true);
      } else {
        state->waiters.push_back(waiter);
      }
    };
    auto unpark = [state](const detail::WaiterPtr<bool>& waiter) {
      std::erase(state->waiters, waiter);
    };
    co_await detail::suspend<bool>(state, std::stop_token{}, std::move(park), std::move(unpark));
  }

 private:
  struct State {
    std::mutex mutex;
    bool ended = false;                            // guarded by `mutex`
    std::vector<detail::WaiterPtr<bool>> waiters;  // guarded by `mutex`
    std::stop_source stop;                         // thread-safe by itself
  };

  explicit AbortableTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static Task<void> run(std::shared_ptr<State> state, Body body) {
    if (!state->stop.stop_requested()) {
      try {
        co_await body(state->stop.get_token());
      } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) log_failure("Task", e.what());
      } catch (const std::exception& e) {
        log_failure("Task", e.what());
      } catch (...) {
        log_failure("Task", "a task ended with an unknown exception");
      }
    }
    detail::Wakeups wakeups;
    std::lock_guard lock(state->mutex);
    state->ended = true;
    for (detail::WaiterPtr<bool>& waiter : state->waiters) waiter->complete(wakeups, true);
    state->waiters.clear();
  }

  std::shared_ptr<State> state_;
};

}  // namespace sondrel
