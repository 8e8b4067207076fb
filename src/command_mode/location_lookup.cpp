#include "command_mode/location_lookup.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace sondrel::command_mode {
namespace {

// What the lookup hands the waiting thread; shared, since the lookup may outlive the wait.
struct Outcome {
  std::mutex mutex;
  std::optional<Result<weather_data::IpLocation>> result;  // guarded by mutex
  std::stop_source done;                                   // wakes the waiting thread
};

// Owns a copy of the lookup's settings: the caller may be gone before it ends.
Task<void> run_lookup(weather_data::LocationLookup lookup, std::shared_ptr<Outcome> outcome,
                      std::stop_token abandoned) {
  Result<weather_data::IpLocation> result =
      co_await weather_data::lookup_ip_location(lookup, abandoned);
  {
    std::lock_guard lock(outcome->mutex);
    outcome->result = std::move(result);
  }
  outcome->done.request_stop();
}

std::optional<Result<weather_data::IpLocation>> take(Outcome& outcome) {
  std::lock_guard lock(outcome.mutex);
  return std::move(outcome.result);
}

}  // namespace

Result<weather_data::IpLocation> lookup_ip_location_blocking(
    const weather_data::LocationLookup& lookup) {
  Clock::SteadyTime deadline = lookup.clock.steady_now() + kLocationLookupDeadline;
  auto outcome = std::make_shared<Outcome>();
  std::stop_source abandon;
  lookup.runtime.spawn(run_lookup(lookup, outcome, abandon.get_token()));
  lookup.clock.block_until(deadline, outcome->done.get_token());
  if (auto result = take(*outcome)) return std::move(*result);
  // From here on the lookup can no longer fill the cache.
  lookup.cache.abandon(abandon);
  if (auto result = take(*outcome)) return std::move(*result);
  return make_error(kLocationTimedOut, ErrorCode::timed_out);
}

}  // namespace sondrel::command_mode
