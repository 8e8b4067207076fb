#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>

#include "base/asio.hpp"

namespace sondrel {

// The one source of time. Every timestamp, sleep, deadline and time-out goes through a Clock so
// that tests can drive time with a ManualClock instead of waiting for it.
//
// All members may be called from any thread. The coroutine sleeps must be awaited on a runtime
// coroutine; the blocking sleeps are for plain threads only (never a runtime worker, where they
// would stall the loop).
class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using SteadyTime = std::chrono::steady_clock::time_point;
  using SystemTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time, for deadlines and intervals.
  virtual SteadyTime steady_now() const = 0;
  // Wall-clock time, for timestamps and anything compared with another machine's clock.
  virtual SystemTime system_now() const = 0;

  // Suspends the calling coroutine until the steady time reaches `deadline` (at once when it
  // already has). A stop request on `stop` ends the sleep early by throwing
  // boost::system::system_error with asio::error::operation_aborted.
  Task<void> sleep_until(SteadyTime deadline, std::stop_token stop = {}) {
    return wait_until(deadline, std::move(stop));
  }
  Task<void> sleep_for(Duration duration, std::stop_token stop = {}) {
    return wait_until(steady_now() + duration, std::move(stop));
  }

  // Blocks the calling plain thread until the steady time reaches `deadline`. A stop request on
  // `stop` ends the wait early; returns false then, true when the deadline was reached.
  virtual bool block_until(SteadyTime deadline, std::stop_token stop = {}) = 0;
  bool block_for(Duration duration, std::stop_token stop = {}) {
    return block_until(steady_now() + duration, std::move(stop));
  }

 protected:
  virtual Task<void> wait_until(SteadyTime deadline, std::stop_token stop) = 0;
};

// The machine's clocks: std::chrono for the time, asio timers for coroutine sleeps.
class RealClock final : public Clock {
 public:
  SteadyTime steady_now() const override;
  SystemTime system_now() const override;
  bool block_until(SteadyTime deadline, std::stop_token stop = {}) override;

 protected:
  Task<void> wait_until(SteadyTime deadline, std::stop_token stop) override;
};

// A clock for tests: time stands still until the test moves it. Moving it wakes every sleeper,
// coroutine or blocked thread, whose deadline has been reached (deadline <= now), in deadline
// order (equal deadlines in the order they began to sleep); the coroutines are posted to their
// executors in that order, so a single-threaded executor resumes them in that order. Wall time
// moves with steady time unless set on its own.
//
// Any thread may move the clock. The clock must outlive the coroutines that sleep on it; a
// coroutine still asleep when the clock is destroyed is dropped unresumed, and a blocked thread
// is released.
class ManualClock final : public Clock {
 public:
  // Steady time starts at an arbitrary fixed point; wall time at `system_start`.
  explicit ManualClock(SystemTime system_start = default_system_start());
  ~ManualClock() override;

  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  SteadyTime steady_now() const override;
  SystemTime system_now() const override;
  bool block_until(SteadyTime deadline, std::stop_token stop = {}) override;

  // Moves steady and wall time forward by `duration` (not negative) and wakes the sleepers now
  // due. Sleepers woken see the new time.
  void advance(Duration duration);
  // Moves steady time (and wall time with it) forward to `when`; an earlier `when` does nothing.
  void set(SteadyTime when);
  // Sets the wall clock alone, as a user or NTP would; steady time and sleepers are unaffected.
  void set(SystemTime when);

  // Coroutines and threads currently asleep on this clock.
  size_t sleeper_count() const;
  // Waits in real time until at least `count` sleepers are asleep, so that a test advances only
  // once the code under test has started its sleep. False if `real_timeout` passed first.
  bool wait_for_sleepers(size_t count,
                         std::chrono::milliseconds real_timeout = std::chrono::seconds(10)) const;

  // 2025-01-01 00:00:00 UTC.
  static SystemTime default_system_start();

 protected:
  Task<void> wait_until(SteadyTime deadline, std::stop_token stop) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sondrel
