#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/clock.hpp"

namespace sondrel {

// One thread that runs the tasks posted to it, one at a time: the owner of a subsystem's state.
// State a sequence owns is touched only by its tasks, so it needs no lock; other threads post
// work to it instead of reaching in.
//
// Order: tasks run by due time, tasks due at the same time in the order they were posted; a
// plain post is due at once. Delays are measured on the injected clock, so a ManualClock moves
// them forward in tests.
//
// Stopping (stop() or destruction) lets the task that is running finish and drops every other
// one unrun, due or not; posts after that are dropped as well. An owner that must not lose work
// flushes before it stops. A task's captures are destroyed on the sequence's thread when it has
// run, on the stopping thread when it was dropped, on the posting thread when it was refused.
//
// Every member may be called from any thread; stop() and the destructor not from a task.
//
// One subsystem, one sequence: each subsystem whose state several threads reach owns a
// sequence and names it in its header with what it owns, as "dictation" (the session
// controller), "paste" (the paste worker), "history-writer" (the recent history) and
// "hotkey-events" (the modifier hotkeys) do. New subsystems (the offline engine, the recorder,
// import, sync) get one the same way rather than threads and locks of their own.
class Sequence {
 public:
  using Job = std::function<void()>;

  // Starts the thread, named `name` (at most 15 characters, the platform's limit).
  Sequence(std::string name, Clock& clock);
  // The same for a sequence that posts no delays: the machine's clock.
  explicit Sequence(std::string name);
  ~Sequence();

  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  void post(Job job);
  void post_delayed(Clock::Duration delay, Job job);
  void post_at(Clock::SteadyTime due, Job job);

  // Runs `work` on the sequence and returns its result once it has run: at once on the
  // sequence's own thread (a task calling a public entry of its own subsystem), posted and
  // waited for from any other. A stopped sequence runs nothing: nullopt then.
  template <typename F, typename R = std::invoke_result_t<F&>>
  requires(!std::is_void_v<R>) std::optional<R> run_and_wait(F work) {
    if (is_current()) return std::optional<R>(work());
    std::optional<R> result;
    wait_for([&] { result.emplace(work()); });
    return result;
  }
  // The same for work without a result; false when the sequence had stopped.
  template <typename F>
  requires std::is_void_v<std::invoke_result_t<F&>>
  bool run_and_wait(F work) {
    if (is_current()) {
      work();
      return true;
    }
    return wait_for(Job(std::move(work)));
  }

  // True on the sequence's own thread.
  bool is_current() const;
  // Aborts with a log line when called off the sequence: guards the functions that touch its
  // state.
  void check_current() const;

  // Waits until every task due now, and those they post for now, has run (not from a task).
  void flush();

  // Drops the tasks not yet run and joins the thread; the destructor does it too.
  void stop();

  const std::string& name() const { return name_; }

 private:
  using JobKey = std::pair<Clock::SteadyTime, uint64_t>;  // due, then the order of posting

  bool wait_for(Job job);
  void run();

  const std::string name_;
  Clock& clock_;

  std::mutex mutex_;  // guards the members up to the thread
  std::condition_variable work_posted_;
  std::map<JobKey, Job> jobs_;
  uint64_t jobs_posted_ = 0;
  bool stopping_ = false;
  std::stop_source wake_;  // ends the thread's current sleep on the clock

  std::thread thread_;
};

}  // namespace sondrel
