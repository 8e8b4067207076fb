#include "app/core.hpp"

namespace sondrel::app {

Core::Core(AppServices services_in, CoreEnvironment environment_in)
    : services(std::move(services_in)),
      environment(std::move(environment_in)),
      account_gate(account_gate::AccountGate::create(
          runtime, clock(),
          {.time_zone = nullptr,
           .start_native_dictation_prepare =
               [this](shell::Shell& shell) { services.start_native_dictation_prepare(shell); }})),
      service_urls_(read_service_urls([](std::string_view) { return std::nullopt; })) {}

Core::~Core() { stop_background_threads(); }

ServiceUrls Core::service_urls() const {
  std::lock_guard lock(mutex_);
  return service_urls_;
}

void Core::set_service_urls(ServiceUrls urls) {
  std::lock_guard lock(mutex_);
  service_urls_ = std::move(urls);
}

void Core::start_background_thread(std::function<void(const StopAwareSleep&)> body) {
  std::lock_guard lock(mutex_);
  if (stop_.stop_requested()) return;
  threads_.emplace_back([this, body = std::move(body), stop = stop_.get_token()] {
    StopAwareSleep sleep = [this, stop](std::chrono::milliseconds d) {
      return clock().block_for(d, stop);
    };
    body(sleep);
  });
}

void Core::stop_background_threads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stop_.request_stop();
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace sondrel::app
