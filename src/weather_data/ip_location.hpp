#pragma once

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"

// The user's approximate area from the computer's public address, by one GET of a public
// IP-geolocation service, and the process-wide slot that keeps the last success for 30 minutes.
// Failures are texts for a reader: command mode quotes them in its context.
namespace sondrel::weather_data {

struct IpLocation {
  std::string label;  // never empty
  double latitude = 0;
  double longitude = 0;

  friend bool operator==(const IpLocation&, const IpLocation&) = default;
};

inline constexpr std::chrono::seconds kLocationCacheLifetime{1800};
// The most of a reply's body read, and the most of a body or a service's message quoted in an
// error text (characters), control characters made spaces: the text goes word for word into
// the model's context.
inline constexpr size_t kLocationBodyLimit = size_t{64} << 10;
inline constexpr size_t kLocationQuoteLimit = 200;

// The last successful lookup and when it was stored, on the monotonic clock. Empty at start;
// only a success fills it, and it is never cleared. Safe from any thread; its lock is held only
// to check, copy or store an entry.
class LocationCache {
 public:
  explicit LocationCache(Clock& clock) : clock_(clock) {}

  // A copy of the entry while its age in whole seconds is at most 1799.
  std::optional<IpLocation> fresh() const;
  // Stores `location` as of now, unless `abandoned` has been requested: checked under the same
  // lock that abandon() takes, so a lookup given up on can never fill the slot afterwards.
  void store(const IpLocation& location, const std::stop_token& abandoned = {});
  // Requests `lookup` to stop, under the slot's lock.
  void abandon(std::stop_source& lookup);

 private:
  struct Entry {
    Clock::SteadyTime stored;
    IpLocation location;
  };
  Clock& clock_;
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;  // guarded by mutex_
};

// What a lookup runs with.
struct LocationLookup {
  Runtime& runtime;
  Clock& clock;
  LocationCache& cache;
  // The service's base address (scheme, host, optional port); used over https, or plain http to
  // a loopback address only.
  std::string service_url;
};

// The location in the service's reply (a parsed JSON value), or the error text.
Result<IpLocation> parse_ip_location(const nlohmann::json& reply);

// Serves a fresh cache entry, else GETs "{service_url}/" (no redirects followed, no time-out of
// its own) and reads the reply; a success is stored in the cache unless `stop` was requested.
// A stop request abandons the transfer.
Task<Result<IpLocation>> lookup_ip_location(LocationLookup& lookup, std::stop_token stop = {});

// The standard reason phrase of an HTTP status ("Not Found"), or "<unknown status code>".
std::string_view http_reason_phrase(int status);

}  // namespace sondrel::weather_data
