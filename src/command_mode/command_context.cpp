#include "command_mode/command_context.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <vector>

#include "base/paths.hpp"
#include "base/text.hpp"

namespace sondrel::command_mode {
namespace {

constexpr std::array<std::string_view, 11> kWeatherWords = {
    "weather", "forecast", "temperature", "temp", "rain",    "raining",
    "storm",   "storms",   "humidity",    "wind", "uv index"};
constexpr std::array<std::string_view, 12> kNearPhrases = {
    "near me",  "nearby",  "around me", "around here", "in my area", "my area",
    "close by", "closest", "nearest",   "local",       "open near",  "places open"};
constexpr std::array<std::string_view, 10> kPlaceWords = {
    "food place", "food places", "restaurant",   "restaurants", "lunch",
    "dinner",     "coffee shop", "coffee shops", "cafe",        "cafes"};
constexpr std::array<std::string_view, 9> kVerbs = {
    "open", "try", "recommend", "recommendation", "where", "find", "good", "best", "new"};

constexpr std::string_view kProfileOpening =
    "User-provided contact details from Sondrel settings (use when relevant \u2014 e.g. email "
    "signatures or sign-offs; do not invent or change values beyond this list):";

template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& entries) {
  for (std::string_view entry : entries) {
    if (text.find(entry) != std::string_view::npos) return true;
  }
  return false;
}

std::string two_digits(long value) {
  char out[8];
  std::snprintf(out, sizeof out, "%02ld", value);
  return out;
}

std::string four_decimals(double value) {
  char out[64];
  std::snprintf(out, sizeof out, "%.4f", value);
  return out;
}

// The offset of the C library's local time (TZ, else the system's zone) at `when`.
std::chrono::seconds c_library_offset(Clock::SystemTime when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::chrono::seconds{0};
  return std::chrono::seconds{local.tm_gmtoff};
}

std::optional<std::chrono::seconds> named_zone_offset(const std::string& name,
                                                      Clock::SystemTime when) {
  // The library throws when the name is unknown or the database cannot be read.
  try {
    const date::time_zone* zone = date::locate_zone(name);
    return zone->get_info(date::floor<std::chrono::seconds>(when)).offset;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string format_rfc3339(Clock::SystemTime when, std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  auto local = date::floor<nanoseconds>(when) + utc_offset;
  auto day = date::floor<date::days>(local);
  date::year_month_day ymd{day};
  date::hh_mm_ss<nanoseconds> time{local - day};

  std::string text = date::format("%Y-%m-%d", ymd) + "T" + two_digits(time.hours().count()) + ":" +
                     two_digits(time.minutes().count()) + ":" + two_digits(time.seconds().count());
  long long nanos = time.subseconds().count();
  if (nanos != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", nanos);
    size_t kept = nanos % 1000000 == 0 ? 3 : nanos % 1000 == 0 ? 6 : 9;
    text += '.';
    text.append(digits, kept);
  }
  long offset_minutes = static_cast<long>(duration_cast<minutes>(utc_offset).count());
  text += offset_minutes < 0 ? '-' : '+';
  long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  text += two_digits(magnitude / 60) + ":" + two_digits(magnitude % 60);
  return text;
}

ContextHeader build_context_header(const Clock& clock, platform::TimeZone& zone) {
  Clock::SystemTime now = clock.system_now();
  ContextHeader result;
  std::optional<std::string> name = zone.local_time_zone_name();
  std::optional<std::chrono::seconds> offset;
  if (name && !name->empty()) {
    result.time_zone = *name;
    offset = named_zone_offset(*name, now);
  } else {
    result.time_zone = std::string(kLocalTimeZoneName);
  }
  if (!offset) offset = c_library_offset(now);
  result.local_time = format_rfc3339(now, *offset);
  result.header = "Current date/time: " + result.local_time + " (" + result.time_zone +
                  "). Use this to interpret relative terms like \"today\", \"this week\", or "
                  "\"right now\". Do not infer the user's physical location from timezone; "
                  "timezone is only a date/time hint.";
  return result;
}

std::string build_target_app_header(std::string_view app_name) {
  std::string_view name = trim(app_name);
  if (name.empty() || name == kUnknownAppName) name = kUnknownApplication;
  return "Target app: the user's current focused desktop app is " + std::string(name) +
         ". If you pick \"paste\", format the output so it looks native when pasted into that "
         "app (see the App-aware formatting rules in the main system prompt).";
}

bool is_weather_request(std::string_view lowered) { return contains_any(lowered, kWeatherWords); }

bool wants_location(std::string_view instruction) {
  std::string normalised = collapse_whitespace(ascii_lowercase(instruction));
  if (contains_any(normalised, kWeatherWords)) return true;
  if (contains_any(normalised, kNearPhrases)) return true;
  return contains_any(normalised, kPlaceWords) && contains_any(normalised, kVerbs);
}

std::optional<std::string> build_profile_message(const UserProfile& profile, bool weather) {
  if (profile.first_name.empty() && profile.last_name.empty() && profile.phone.empty() &&
      profile.email.empty() && profile.address.empty()) {
    return std::nullopt;
  }
  std::vector<std::string> lines;
  auto add = [&lines](std::string_view label, const std::string& value) {
    if (!value.empty()) lines.push_back("- " + std::string(label) + ": " + value);
  };
  add("First name", profile.first_name);
  add("Last name", profile.last_name);
  add("Phone", profile.phone);
  add("Email", profile.email);
  if (!weather) add("Address", profile.address);

  std::string message(kProfileOpening);
  message += '\n';
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) message += '\n';
    message += lines[i];
  }
  return message;
}

LocationContext resolve_location_context(bool wants_location, bool weather,
                                         std::string_view address, std::string_view time_zone,
                                         const LocationLookupFn& lookup) {
  LocationContext context;
  context.source = address.empty() ? kLocationSourceIp : kLocationSourceProfile;

  std::optional<Result<weather_data::IpLocation>> found;
  if (wants_location && (weather || address.empty())) found = lookup();
  bool succeeded = found && found->has_value();

  if (wants_location && succeeded) {
    context.search_location = SearchLocation{(*found)->label, std::string(time_zone)};
  } else if (wants_location && !address.empty()) {
    context.search_location = SearchLocation{std::string(address), std::string(time_zone)};
  }

  if (!address.empty() && !weather) {
    context.message =
        "User location context: the user provided this address in Sondrel settings: " +
        std::string(address) +
        ". Use it only when the request explicitly depends on their location, such as \"near "
        "me\" or local recommendations.";
  } else if (succeeded) {
    const weather_data::IpLocation& location = **found;
    context.message =
        "Approximate location context: a public-IP lookup resolved the user's approximate "
        "current area as " +
        location.label + " (" + four_decimals(location.latitude) + ", " +
        four_decimals(location.longitude) +
        "). Use this for weather requests without a named place, and for requests that "
        "explicitly depend on their current area, such as \"near me\", nearby places, or local "
        "recommendations. Public-IP location can be imprecise, so phrase it as an approximate "
        "area when relevant. Do not infer location from timezone. For weather requests without "
        "a named place, call `weather_forecast` without `location` so the weather tool uses "
        "this approximate current area.";
  } else if (found) {
    context.message = "Location context: public-IP location lookup failed (" +
                      found->error().message +
                      "). Do not infer the user's location from timezone; ask which city or "
                      "region they mean if the request depends on location.";
  }
  return context;
}

std::string_view load_finance_provider(shell::SettingsStore* store) {
  if (store == nullptr) return kFinanceProviderYfinance;
  std::optional<shell::Json> value = store->get("commandFinanceProvider");
  if (value && value->is_string() &&
      equal_ignoring_ascii_case(trim(value->get_ref<const std::string&>()),
                                kFinanceProviderMulti)) {
    return kFinanceProviderMulti;
  }
  return kFinanceProviderYfinance;
}

std::string_view load_finance_provider(shell::Shell& shell) {
  Result<std::shared_ptr<shell::SettingsStore>> store = shell.open_store(kSettingsFileName);
  return load_finance_provider(store ? store->get() : nullptr);
}

}  // namespace sondrel::command_mode
