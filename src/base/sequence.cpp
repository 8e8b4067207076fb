#include "base/sequence.hpp"

#include <pthread.h>

#include <cstdlib>
#include <future>
#include <memory>

#include "base/log.hpp"

namespace sondrel {
namespace {

thread_local const Sequence* current_sequence = nullptr;

Clock& machine_clock() {
  static RealClock clock;
  return clock;
}

// Answers the waiter of run_and_wait: true once the work ran, false when the task was dropped.
class Handoff {
 public:
  explicit Handoff(Sequence::Job work) : work_(std::move(work)) {}
  ~Handoff() {
    if (!answered_) done_.set_value(false);
  }
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  std::future<bool> answer() { return done_.get_future(); }
  void run() {
    work_();
    answered_ = true;
    done_.set_value(true);
  }

 private:
  Sequence::Job work_;
  std::promise<bool> done_;
  bool answered_ = false;
};

}  // namespace

Sequence::Sequence(std::string name, Clock& clock) : name_(std::move(name)), clock_(clock) {
  thread_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), name_.c_str());
    current_sequence = this;
    run();
    current_sequence = nullptr;
  });
}

Sequence::Sequence(std::string name) : Sequence(std::move(name), machine_clock()) {}

Sequence::~Sequence() { stop(); }

void Sequence::stop() {
  std::map<JobKey, Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.request_stop();
    dropped = std::move(jobs_);
    jobs_.clear();
  }
  work_posted_.notify_all();
  dropped.clear();  // off the lock: a dropped hand-off answers its waiter
  if (thread_.joinable()) thread_.join();
}

void Sequence::post(Job job) { post_at(clock_.steady_now(), std::move(job)); }

void Sequence::post_delayed(Clock::Duration delay, Job job) {
  post_at(clock_.steady_now() + delay, std::move(job));
}

void Sequence::post_at(Clock::SteadyTime due, Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      jobs_.emplace(JobKey{due, jobs_posted_++}, std::move(job));
      wake_.request_stop();
      job = nullptr;
    }
  }
  work_posted_.notify_all();
  // A refused job is destroyed here, off the lock.
}

bool Sequence::is_current() const { return current_sequence == this; }

void Sequence::check_current() const {
  if (is_current()) return;
  log_failure("Sequence", "called off the \"" + name_ + "\" sequence");
  std::abort();
}

bool Sequence::wait_for(Job job) {
  auto handoff = std::make_shared<Handoff>(std::move(job));
  std::future<bool> ran = handoff->answer();
  post([handoff] { handoff->run(); });
  handoff.reset();  // the task holds the only reference, so dropping it answers
  return ran.get();
}

void Sequence::flush() {
  while (wait_for([] {})) {
    std::lock_guard lock(mutex_);
    if (jobs_.empty() || jobs_.begin()->first.first > clock_.steady_now()) return;
  }
}

void Sequence::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (jobs_.empty()) {
      work_posted_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      continue;
    }
    auto first = jobs_.begin();
    const Clock::SteadyTime due = first->first.first;
    if (due <= clock_.steady_now()) {
      Job job = std::move(first->second);
      jobs_.erase(first);
      lock.unlock();
      job();
      job = nullptr;  // whatever it holds is released off the lock
      lock.lock();
      continue;
    }
    wake_ = std::stop_source();
    std::stop_token woken = wake_.get_token();
    lock.unlock();
    clock_.block_until(due, woken);
    lock.lock();
  }
}

}  // namespace sondrel
