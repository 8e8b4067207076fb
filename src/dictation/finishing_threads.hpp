#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The threads the finishing jobs run on. A job waits for the network and the paste, so each one
// gets a thread of its own at once, never a queue behind another; but a thread that finished its
// job waits for the next one instead of ending, so a release hands its job to a thread that is
// already there. Starting a thread costs a release far more than waking one (the new thread
// queues behind everything else the machine runs), and the finishing job is what the user
// waits for.
//
// Threads: `run` may be called from any thread; the destructor (or stop) not from a job.
namespace sondrel::dictation {

class FinishingThreads {
 public:
  using Job = std::function<void()>;

  // `name` names every thread (at most 15 characters).
  explicit FinishingThreads(std::string name);
  // Waits for the running jobs, then ends the threads.
  ~FinishingThreads();

  FinishingThreads(const FinishingThreads&) = delete;
  FinishingThreads& operator=(const FinishingThreads&) = delete;

  // Runs `job` at once on an idle thread, or on a new one when every thread is busy; failing to
  // start a thread is fatal, since the dictation would be lost without a trace. After stop, the
  // job is dropped.
  void run(Job job);

  // Waits for the running jobs and ends the threads; the destructor does it too.
  void stop();

  // Threads started so far (each stays until stop), and those of them waiting for a job.
  size_t thread_count() const;
  size_t idle_thread_count() const;

 private:
  void work();

  const std::string name_;
  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable job_handed_;
  std::deque<Job> jobs_;  // handed over, not yet taken by a thread
  size_t idle_ = 0;       // threads waiting for a job
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace sondrel::dictation
