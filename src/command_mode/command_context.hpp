#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json_fields.hpp"
#include "base/result.hpp"
#include "command_mode/user_profile.hpp"
#include "platform/time_zone.hpp"
#include "shell/shell.hpp"
#include "weather_data/ip_location.hpp"

// The context a command request carries: when and where the user speaks, the application a
// result would be pasted into, the contact details from the settings, the location decision and
// the finance provider. The texts are addressed to the service's language model and are part of
// the protocol with the service: they are sent word for word. Nothing here fails towards the
// caller; everything runs on the caller's thread.
namespace sondrel::command_mode {

inline constexpr std::string_view kLocalTimeZoneName = "local";
inline constexpr std::string_view kUnknownAppName = "Unknown App";
inline constexpr std::string_view kUnknownApplication = "an unknown application";
inline constexpr std::string_view kApproximateLocationType = "approximate";
inline constexpr std::string_view kFinanceProviderMulti = "multiProvider";
inline constexpr std::string_view kFinanceProviderYfinance = "yfinance";
inline constexpr std::string_view kLocationSourceProfile = "profile";
inline constexpr std::string_view kLocationSourceIp = "ip";

// The date and time header, with the two values it names (also logged, and the time-zone name
// goes into the search location).
struct ContextHeader {
  std::string header;
  std::string local_time;  // RFC 3339 with its UTC offset
  std::string time_zone;   // an IANA name, or "local"
};

// `when` as RFC 3339 in the zone `utc_offset` east of UTC: to the second, a fraction of 3, 6 or 9
// digits (the fewest that hold it exactly) only when it is not zero, and the offset as +HH:MM or
// -HH:MM, never "Z".
std::string format_rfc3339(Clock::SystemTime when, std::chrono::seconds utc_offset);

// The header for now on `clock`, named after `zone`'s zone ("local" when it cannot be read). The
// offset is that zone's in the time zone database, else the C library's local time's.
ContextHeader build_context_header(const Clock& clock, platform::TimeZone& zone);

// The target application header; a blank name or exactly "Unknown App" reads as "an unknown
// application".
std::string build_target_app_header(std::string_view app_name);

// Whether an already lower-cased text contains a weather word (plain substrings: "train" holds
// "rain", "window" holds "wind").
bool is_weather_request(std::string_view lowered);

// Whether the request depends on where the user is: the instruction with ASCII letters
// lower-cased and white space collapsed holds a weather word, a near phrase, or both a place word
// and a verb.
bool wants_location(std::string_view instruction);

// The contact-details text for the service, none when every field is empty. A weather request
// leaves the address out (the lookup's area is meant instead).
std::optional<std::string> build_profile_message(const UserProfile& profile, bool weather);

// The request's "searchLocation".
struct SearchLocation {
  std::string city;
  std::string timezone;
  bool operator==(const SearchLocation&) const = default;
};
template <typename V>
void visit_fields(V& v, SearchLocation& location) {
  v("city", location.city);
  v("timezone", location.timezone);
  v("type", kApproximateLocationType, FieldRule::constant);
}

struct LocationContext {
  std::optional<std::string> message;
  std::optional<SearchLocation> search_location;
  std::string_view source;  // "profile" or "ip", for the log
};

// The approximate-location lookup, waited for (at most 3 seconds in the real one,
// `lookup_ip_location_blocking`).
using LocationLookupFn = std::function<Result<weather_data::IpLocation>()>;

// The location decision: a lookup is made only when location is wanted and either the request is
// about the weather or the profile has no address; the profile's address otherwise stands in.
// Blocks in `lookup` when it makes one.
LocationContext resolve_location_context(bool wants_location, bool weather,
                                         std::string_view address, std::string_view time_zone,
                                         const LocationLookupFn& lookup);

// "commandFinanceProvider": "multiProvider" when it says so (trimmed, ASCII case ignored), else
// "yfinance", also when the store cannot be opened.
std::string_view load_finance_provider(shell::SettingsStore* store);
std::string_view load_finance_provider(shell::Shell& shell);

}  // namespace sondrel::command_mode
