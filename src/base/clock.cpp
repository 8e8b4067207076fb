#include "base/clock.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/async/detail/waiter.hpp"

namespace sondrel {

Clock::SteadyTime RealClock::steady_now() const { return std::chrono::steady_clock::now(); }

Clock::SystemTime RealClock::system_now() const { return std::chrono::system_clock::now(); }

bool RealClock::block_until(SteadyTime deadline, std::stop_token stop) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_until(deadline);
    return true;
  }
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // Nothing notifies the variable: it wakes only for the stop request or the deadline.
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

Task<void> RealClock::wait_until(SteadyTime deadline, std::stop_token stop) {
  auto executor = co_await asio::this_coro::executor;
  if (!stop.stop_possible()) {
    asio::steady_timer timer(executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
    co_return;
  }
  // A timer is not safe to cancel from another thread, and the stop request may come from any
  // thread; so the timer is started and cancelled only on a strand of its own.
  struct Sleep {
    explicit Sleep(const asio::any_io_executor& executor, SteadyTime deadline)
        : strand(asio::make_strand(executor)), timer(strand, deadline) {}
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;  // on `strand`
    bool stopped = false;      // on `strand`
  };
  auto sleep = std::make_shared<Sleep>(executor, deadline);
  std::stop_callback on_stop(stop, [sleep] {
    asio::dispatch(sleep->strand, [sleep] {
      sleep->stopped = true;
      sleep->timer.cancel();
    });
  });
  auto start = [sleep](auto handler) {
    asio::dispatch(sleep->strand, [sleep, handler = std::move(handler)]() mutable {
      if (!sleep->stopped) {
        sleep->timer.async_wait(std::move(handler));
        return;
      }
      auto target = asio::get_associated_executor(handler);
      asio::post(target, [handler = std::move(handler)]() mutable {
        std::move(handler)(boost::system::error_code(asio::error::operation_aborted));
      });
    });
  };
  // A named lambda: g++ 12 destroys a capturing lambda twice when it is a temporary inside a
  // co_await expression.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      std::move(start), asio::use_awaitable);
}

namespace {

struct BlockedThread {
  std::condition_variable woken_changed;
  bool woken = false;
  bool stopped = false;
};

}  // namespace

struct ManualClock::State {
  struct Sleeper {
    detail::WaiterPtr<bool> waiter;   // a coroutine, or
    BlockedThread* thread = nullptr;  // a blocked thread (on its own stack)
  };

  // Under `mutex`: takes every sleeper due at the current time, in deadline order.
  void wake_due(detail::Wakeups& wakeups) {
    auto end = sleepers.upper_bound(steady);
    for (auto it = sleepers.begin(); it != end; ++it) {
      if (it->second.thread != nullptr) {
        // Notified under the lock: the sleeper's record lives on its stack and must not be
        // touched once it can return.
        it->second.thread->woken = true;
        it->second.thread->woken_changed.notify_one();
      } else {
        it->second.waiter->complete(wakeups, true);
      }
    }
    sleepers.erase(sleepers.begin(), end);
  }

  std::mutex mutex;
  std::condition_variable sleepers_changed;
  SteadyTime steady{std::chrono::hours(24)};
  SystemTime system;
  bool closed = false;  // the clock was destroyed; blocked threads are let go
  // Equal deadlines keep their insertion order.
  std::multimap<SteadyTime, Sleeper> sleepers;
};

ManualClock::ManualClock(SystemTime system_start) : state_(std::make_shared<State>()) {
  state_->system = system_start;
}

ManualClock::~ManualClock() {
  std::vector<detail::Completion<std::optional<bool>>> dropped;  // destroyed after the lock
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  for (auto& [deadline, sleeper] : state_->sleepers) {
    if (sleeper.thread != nullptr) {
      sleeper.thread->woken = true;
      sleeper.thread->woken_changed.notify_one();
    } else {
      dropped.push_back(std::move(sleeper.waiter->completion));
    }
  }
  state_->sleepers.clear();
}

Clock::SystemTime ManualClock::default_system_start() {
  return SystemTime(std::chrono::seconds(1735689600));
}

Clock::SteadyTime ManualClock::steady_now() const {
  std::lock_guard lock(state_->mutex);
  return state_->steady;
}

Clock::SystemTime ManualClock::system_now() const {
  std::lock_guard lock(state_->mutex);
  return state_->system;
}

bool ManualClock::block_until(SteadyTime deadline, std::stop_token stop) {
  std::shared_ptr<State> state = state_;  // a thread released by the destructor still unlocks
  std::unique_lock lock(state->mutex);
  if (stop.stop_requested()) return false;
  if (state->closed || deadline <= state->steady) return true;
  BlockedThread self;
  auto entry = state->sleepers.emplace(deadline, State::Sleeper{nullptr, &self});
  state->sleepers_changed.notify_all();
  {
    lock.unlock();
    // Runs at once (on this thread) when the stop came meanwhile; otherwise on the stopper's.
    std::stop_callback on_stop(stop, [&] {
      std::lock_guard stop_lock(state->mutex);
      if (self.woken) return;
      state->sleepers.erase(entry);
      self.woken = true;
      self.stopped = true;
      self.woken_changed.notify_one();
    });
    lock.lock();
    self.woken_changed.wait(lock, [&] { return self.woken; });
    lock.unlock();
  }  // the callback is gone before `self` is
  return !self.stopped;
}

void ManualClock::advance(Duration duration) {
  if (duration < Duration::zero()) return;
  detail::Wakeups wakeups;
  std::lock_guard lock(state_->mutex);
  state_->steady += duration;
  state_->system += std::chrono::duration_cast<SystemTime::duration>(duration);
  state_->wake_due(wakeups);
}

void ManualClock::set(SteadyTime when) {
  detail::Wakeups wakeups;
  std::lock_guard lock(state_->mutex);
  if (when <= state_->steady) return;
  state_->system += std::chrono::duration_cast<SystemTime::duration>(when - state_->steady);
  state_->steady = when;
  state_->wake_due(wakeups);
}

void ManualClock::set(SystemTime when) {
  std::lock_guard lock(state_->mutex);
  state_->system = when;
}

size_t ManualClock::sleeper_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleepers.size();
}

bool ManualClock::wait_for_sleepers(size_t count, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->sleepers_changed.wait_for(lock, real_timeout,
                                           [&] { return state_->sleepers.size() >= count; });
}

Task<void> ManualClock::wait_until(SteadyTime deadline, std::stop_token stop) {
  std::shared_ptr<State> state = state_;
  auto park = [state, deadline](const detail::WaiterPtr<bool>& waiter, detail::Wakeups& wakeups) {
    if (deadline <= state->steady) {
      waiter->complete(wakeups, true);
      return;
    }
    state->sleepers.emplace(deadline, State::Sleeper{waiter, nullptr});
    state->sleepers_changed.notify_all();
  };
  auto unpark = [state](const detail::WaiterPtr<bool>& waiter) {
    for (auto it = state->sleepers.begin(); it != state->sleepers.end(); ++it) {
      if (it->second.waiter == waiter) {
        state->sleepers.erase(it);
        return;
      }
    }
  };
  // Named, not temporaries: g++ 12 destroys a capturing lambda twice when it is a temporary
  // inside a co_await expression.
  co_await detail::suspend<bool>(state, std::move(stop), std::move(park), std::move(unpark));
}

}  // namespace sondrel
