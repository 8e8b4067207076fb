#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

#include "base/asio.hpp"
#include "base/async/detail/waiter.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"

namespace sondrel {

// What with_timeout() gives when its deadline came first.
inline Error timed_out_error() { return Error{"timed out", ErrorCode::timed_out}; }

namespace detail {

template <typename A>
struct AwaitableValue;
template <typename T, typename Executor>
struct AwaitableValue<asio::awaitable<T, Executor>> {
  using type = T;
};

template <typename T>
struct TimeoutRace {
  enum class Winner { none, operation, deadline };

  // Each returns whether its side won.
  bool settle(Winner side) {
    std::lock_guard lock(mutex);
    if (winner != Winner::none) return false;
    winner = side;
    return true;
  }
  template <typename V>
  void settle_value(V&& v) {
    std::lock_guard lock(mutex);
    if (winner != Winner::none) return;  // `v` is the caller's, destroyed after the lock
    winner = Winner::operation;
    value.emplace(std::forward<V>(v));
  }
  void settle_failure(std::exception_ptr e) {
    std::lock_guard lock(mutex);
    if (winner != Winner::none) return;
    winner = Winner::operation;
    failure = std::move(e);
  }
  void finish() {
    Wakeups wakeups;
    std::lock_guard lock(mutex);
    if (--running == 0) wakeups.add(std::move(done), true);
  }

  std::mutex mutex;
  // Guarded by `mutex` until both sides have finished:
  Winner winner = Winner::none;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr failure;
  int running = 2;
  Completion<bool> done;
  // Thread-safe by themselves:
  std::stop_source stop_operation;
  std::stop_source stop_deadline;
};

template <typename T, typename Op>
Task<void> run_timed_operation(std::shared_ptr<TimeoutRace<T>> race, Op& op) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::invoke(op, race->stop_operation.get_token());
      race->settle_value(true);
    } else {
      race->settle_value(co_await std::invoke(op, race->stop_operation.get_token()));
    }
  } catch (...) {
    race->settle_failure(std::current_exception());
  }
  race->stop_deadline.request_stop();
  race->finish();
}

template <typename T>
Task<void> run_deadline(std::shared_ptr<TimeoutRace<T>> race, Clock& clock,
                        Clock::SteadyTime deadline) {
  bool expired = false;
  try {
    co_await clock.sleep_until(deadline, race->stop_deadline.get_token());
    expired = true;
  } catch (...) {
    // Stopped: the operation finished first.
  }
  if (expired && race->settle(TimeoutRace<T>::Winner::deadline)) {
    race->stop_operation.request_stop();
  }
  race->finish();
}

}  // namespace detail

// Races `op` against a deadline `timeout` from now on `clock`. `op` is called once as
// op(std::stop_token) and must return a Task; whichever of the two finishes first decides the
// outcome: the operation's value (or its exception, rethrown), or timed_out_error(). An operation
// that itself returns a Result keeps its own failures apart: the outcome is a Result<Result<T>>.
// The loser is stopped through its token: the operation must pass the token to its waits (the waits
// of Clock and of the primitives in base/async end at once with operation_aborted when it is
// stopped) or check it. with_timeout returns only after the operation has ended, so `op` may borrow
// the caller's locals; an operation that ignores its token delays the time-out until it ends by
// itself. A value the operation produces after losing is destroyed.
//
// Awaited on a runtime coroutine; both sides run on its executor.
//
// g++ 12 destroys a lambda that captures by value twice when the lambda is a temporary inside a
// co_await expression. Pass a lambda that captures by reference, or name it first:
//   auto op = [rx = std::move(rx)](std::stop_token stop) mutable { return rx.receive(stop); };
//   auto reply = co_await with_timeout(clock, std::move(op), 30s);
template <typename Op>
auto with_timeout(Clock& clock, Op op, Clock::Duration timeout) -> Task<
    Result<typename detail::AwaitableValue<std::invoke_result_t<Op&, std::stop_token>>::type>> {
  using T = typename detail::AwaitableValue<std::invoke_result_t<Op&, std::stop_token>>::type;
  using Race = detail::TimeoutRace<T>;
  auto race = std::make_shared<Race>();
  auto executor = co_await asio::this_coro::executor;
  Clock::SteadyTime deadline = clock.steady_now() + timeout;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [&](auto handler) {
        // Runs while this frame is suspended. The frame lives until both sides have finished,
        // and the deadline side starts last, so `op` and `clock` stay valid for the two sides;
        // everything else is copied out first.
        std::shared_ptr<Race> r = race;
        auto ex = executor;
        Op& operation = op;
        Clock& deadline_clock = clock;
        Clock::SteadyTime when = deadline;
        r->done = detail::Completion<bool>(std::move(handler));
        asio::co_spawn(ex, detail::run_timed_operation<T>(r, operation), asio::detached);
        asio::co_spawn(ex, detail::run_deadline<T>(r, deadline_clock, when), asio::detached);
      },
      asio::use_awaitable);
  std::lock_guard lock(race->mutex);
  if (race->winner == Race::Winner::deadline) co_return tl::unexpected(timed_out_error());
  if (race->failure) std::rethrow_exception(race->failure);
  if constexpr (std::is_void_v<T>) {
    co_return Result<void>();
  } else {
    co_return Result<T>(std::move(*race->value));
  }
}

}  // namespace sondrel
