#include "shell/gtk/ui_queue.hpp"

#include <glib.h>

#include <deque>

namespace sondrel::shell::gtk {

struct UiQueue::State {
  std::thread::id ui_thread = std::this_thread::get_id();
  GMainContext* context = g_main_context_ref_thread_default();
  mutable std::mutex mutex;
  std::deque<std::function<void()>> tasks;  // guarded by mutex
  bool scheduled = false;                   // a dispatch source is attached; guarded by mutex
  bool closed = false;                      // guarded by mutex

  ~State() { g_main_context_unref(context); }
};

UiQueue::UiQueue() : state_(std::make_shared<State>()) {}

void UiQueue::post(std::function<void()> task) const {
  bool schedule = false;
  // A dropped task is destroyed outside the lock: its destructor may post or close again.
  std::function<void()> dropped;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
      dropped = std::move(task);
    } else {
      state_->tasks.push_back(std::move(task));
      schedule = !state_->scheduled;
      state_->scheduled = true;
    }
  }
  if (!schedule) return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &UiQueue::dispatch, new std::shared_ptr<State>(state_),
                        [](void* data) { delete static_cast<std::shared_ptr<State>*>(data); });
  g_source_attach(source, state_->context);
  g_source_unref(source);
}

int UiQueue::dispatch(void* data) {
  State& state = **static_cast<std::shared_ptr<State>*>(data);
  std::function<void()> task;
  bool more = false;
  {
    std::lock_guard lock(state.mutex);
    if (!state.tasks.empty()) {
      task = std::move(state.tasks.front());
      state.tasks.pop_front();
    }
    more = !state.tasks.empty();
    if (!more) state.scheduled = false;
  }
  if (task) task();
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool UiQueue::on_ui_thread() const { return std::this_thread::get_id() == state_->ui_thread; }

bool UiQueue::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

void UiQueue::close() const {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->tasks);
  }
}

}  // namespace sondrel::shell::gtk
