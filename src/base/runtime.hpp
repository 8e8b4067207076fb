#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/asio.hpp"

namespace sondrel {

// The async runtime: an event loop run by a few worker threads for coroutines, timers and
// sockets, and a separate pool for blocking work (file I/O, libcurl, process waits) so that a
// slow call never stalls the loop. Owned by the application's context; tests make their own.
class Runtime {
 public:
  struct Options {
    size_t worker_threads = 2;
    size_t blocking_threads = 4;
  };

  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  ~Runtime();  // stops the loop and joins every thread

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a task that nobody waits for. An exception escaping it is logged, never rethrown.
  void spawn(Task<void> task);

  // Starts a task and hands its result to a caller outside the runtime (the UI thread, a test).
  template <typename T>
  std::future<T> spawn_future(Task<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future);
  }

  // Stops the loop; tasks still suspended are destroyed with the runtime. Idempotent.
  void stop();
  // Stops the loop and waits until no coroutine runs any more, while the blocking pool goes on
  // with the work it was given (whoever waits for such work still sees it end). Idempotent.
  void stop_loop();
  // stop_loop, then the blocking pool too: no thread of the runtime runs anything, and what a
  // task refers to may go after this. Idempotent; the destructor does it.
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

// Runs `f` on the runtime's blocking pool and resumes the calling coroutine on its own executor
// with f's result. The initiation is a named local on purpose: g++ 12 corrupts a capturing
// closure built inside the co_await expression itself.
template <typename F>
Task<std::invoke_result_t<F>> run_blocking(Runtime& runtime, F f) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    auto init = [&runtime, f = std::move(f)](auto handler) mutable {
      asio::post(runtime.blocking_pool(),
                 [f = std::move(f), handler = std::move(handler)]() mutable {
                   f();
                   auto ex = asio::get_associated_executor(handler);
                   asio::dispatch(ex, std::move(handler));
                 });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        std::move(init), asio::use_awaitable);
  } else {
    auto init = [&runtime, f = std::move(f)](auto handler) mutable {
      asio::post(runtime.blocking_pool(), [f = std::move(f),
                                           handler = std::move(handler)]() mutable {
        R result = f();
        auto ex = asio::get_associated_executor(handler);
        asio::dispatch(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
          std::move(handler)(std::move(result));
        });
      });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        std::move(init), asio::use_awaitable);
  }
}

}  // namespace sondrel
