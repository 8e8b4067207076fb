#include "base/runtime.hpp"

#include <pthread.h>

#include <string>

#include "base/log.hpp"

namespace sondrel {

Runtime::Runtime(Options options)
    : keep_running_(io_.get_executor()), blocking_(options.blocking_threads) {
  size_t n = options.worker_threads == 0 ? 1 : options.worker_threads;
  workers_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this, i] {
      std::string name = "runtime-" + std::to_string(i);
      ::pthread_setname_np(::pthread_self(), name.c_str());
      io_.run();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::stop_loop() {
  keep_running_.reset();
  io_.stop();
  for (std::thread& t : workers_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

void Runtime::shutdown() {
  stop_loop();
  blocking_.stop();
  blocking_.join();
}

void Runtime::stop() {
  keep_running_.reset();
  io_.stop();
  blocking_.stop();
}

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log_failure("Runtime", std::string("task failed: ") + ex.what());
    } catch (...) {
      log_failure("Runtime", "task failed");
    }
  });
}

}  // namespace sondrel
