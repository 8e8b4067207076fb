#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <utility>

#include "base/runtime.hpp"

namespace sondrel::testing {

// Runs `task` on `runtime` and returns its result. A task still running at the deadline aborts
// the test binary with a message: a hang must fail the test, and there is no value to go on with.
template <typename T>
T run_task(Runtime& runtime, Task<T> task,
           std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  std::future<T> result = runtime.spawn_future(std::move(task));
  if (result.wait_for(deadline) != std::future_status::ready) {
    std::fputs("run_task: the task did not finish before its deadline\n", stderr);
    std::abort();
  }
  return result.get();
}

}  // namespace sondrel::testing
