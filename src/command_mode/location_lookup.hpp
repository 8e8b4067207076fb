#pragma once

#include <chrono>
#include <string_view>

#include "base/result.hpp"
#include "weather_data/ip_location.hpp"

namespace sondrel::command_mode {

inline constexpr std::chrono::seconds kLocationLookupDeadline{3};
inline constexpr std::string_view kLocationTimedOut = "timed out";

// The approximate location for a command, waited for at most 3 seconds on `lookup.clock`: the
// lookup's own result (a cache hit at once), or "timed out", after which the lookup is abandoned
// (its transfer stopped, nothing of it cached). Blocks the calling plain thread; never call it
// from a task of the runtime.
Result<weather_data::IpLocation> lookup_ip_location_blocking(
    const weather_data::LocationLookup& lookup);

}  // namespace sondrel::command_mode
