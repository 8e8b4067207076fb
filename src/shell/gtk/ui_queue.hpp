#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/result.hpp"

namespace sondrel::shell::gtk {

// Work for the UI thread: tasks run on the GLib main context of the thread that made the queue,
// one per dispatch, in the order they were posted, whenever that thread runs its loop. Copies
// share one queue, so a window can keep posting after the shell that made it is gone; once the
// queue is closed, tasks not yet run are dropped (destroyed, not run) and so are later posts.
// Safe to use from any thread.
class UiQueue {
 public:
  UiQueue();

  void post(std::function<void()> task) const;
  bool on_ui_thread() const;
  bool closed() const;
  void close() const;

 private:
  struct State;
  static int dispatch(void* state);
  std::shared_ptr<State> state_;
};

// The text of a call that could not reach the UI thread.
inline constexpr const char* kShellStoppedText = "the shell has stopped";

// Runs `body` on the UI thread and returns its result: at once when called there, otherwise it
// posts `body` and waits until it ran, or until the queue dropped it (then kShellStoppedText).
template <typename T>
Result<T> call_on_ui(const UiQueue& queue, std::function<Result<T>()> body) {
  if (queue.on_ui_thread()) return body();

  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> result;
    void set(Result<T> value) {
      {
        std::lock_guard lock(mutex);
        if (result) return;
        result.emplace(std::move(value));
      }
      done.notify_all();
    }
  };
  // Fills the outcome with an error when the task is destroyed without having run.
  struct Call {
    Call(std::shared_ptr<Outcome> o, std::function<Result<T>()> b)
        : outcome(std::move(o)), body(std::move(b)) {}
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() { outcome->set(make_error(kShellStoppedText)); }
    std::shared_ptr<Outcome> outcome;
    std::function<Result<T>()> body;
  };

  auto outcome = std::make_shared<Outcome>();
  auto call = std::make_shared<Call>(outcome, std::move(body));
  queue.post([call] { call->outcome->set(call->body()); });
  call.reset();
  std::unique_lock lock(outcome->mutex);
  outcome->done.wait(lock, [&] { return outcome->result.has_value(); });
  return std::move(*outcome->result);
}

}  // namespace sondrel::shell::gtk
