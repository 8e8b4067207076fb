#include "dictation/finishing_threads.hpp"

#include <pthread.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/log.hpp"

namespace sondrel::dictation {

FinishingThreads::FinishingThreads(std::string name) : name_(std::move(name)) {}

FinishingThreads::~FinishingThreads() { stop(); }

void FinishingThreads::run(Job job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  // Each idle thread counted here takes at most one job, so no job waits behind another.
  if (idle_ > 0) {
    --idle_;
    job_handed_.notify_one();
    return;
  }
  try {
    threads_.emplace_back([this] { work(); });
  } catch (const std::system_error& e) {
    log_failure("Dictation", "cannot start the " + name_ + " thread: " + e.what());
    std::abort();
  }
}

void FinishingThreads::work() {
  ::pthread_setname_np(::pthread_self(), name_.c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    // A job handed over before stop still runs.
    job_handed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // its captures go on this thread, off the lock
    lock.lock();
    ++idle_;
  }
}

void FinishingThreads::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads = std::move(threads_);
    threads_.clear();
  }
  job_handed_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

size_t FinishingThreads::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

size_t FinishingThreads::idle_thread_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

}  // namespace sondrel::dictation
