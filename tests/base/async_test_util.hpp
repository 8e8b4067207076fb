#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/asio.hpp"
#include "base/runtime.hpp"

namespace sondrel::testing {

// A deadline against hangs, never a measurement.
inline constexpr std::chrono::seconds kHangGuard{20};

// On a runtime with a single worker: returns once everything posted to it before this call has
// run, so that "nothing happened" can be checked without waiting.
inline void drain(Runtime& rt) {
  rt.spawn_future([]() -> Task<void> { co_return; }()).get();
}

template <typename T>
bool is_ready(const std::future<T>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

template <typename T>
bool finishes(const std::future<T>& f) {
  return f.wait_for(kHangGuard) == std::future_status::ready;
}

// A coroutine's step that lets other handlers run before it continues.
inline Task<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Awaits `task`; true when it ended with the operation_aborted that a stopped wait throws. The
// check runs on the runtime so that no exception has to cross to the test thread.
template <typename T>
Task<bool> ends_aborted(Task<T> task) {
  bool aborted = false;
  try {
    co_await std::move(task);
  } catch (const boost::system::system_error& e) {
    aborted = e.code() == asio::error::operation_aborted;
  }
  co_return aborted;
}

}  // namespace sondrel::testing
