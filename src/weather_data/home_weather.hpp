#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_gate/account_gate.hpp"
#include "base/async/async_mutex.hpp"
#include "base/clock.hpp"
#include "base/json_fields.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "bridge/dispatcher.hpp"

// The home screen's weather report, fetched from the product's service for the signed-in account
// and kept while the service says it is valid. The core checks the report's form and passes it
// on in that same form.
namespace sondrel::weather_data {

// The answers of get_home_weather besides a report.
inline constexpr std::string_view kWeatherSessionExpired = "weather_session_expired";
inline constexpr std::string_view kWeatherRequestFailed = "Weather request failed";
inline constexpr std::string_view kInvalidWeatherResponse = "Invalid weather response";
inline constexpr std::string_view kWeatherUnavailable = "Weather is temporarily unavailable";

// The whole exchange, from connecting to the end of the body.
inline constexpr std::chrono::milliseconds kWeatherRequestTimeout{15000};

// One forecast point; times are milliseconds since the Unix epoch (UTC).
struct HourlyWeather {
  static constexpr JsonReading json_reading{"struct HourlyWeather",
                                            JsonRecordForm::object_or_array};
  int64_t time = 0;
  double temperature = 0;  // degrees Fahrenheit
  std::optional<int64_t> code;
  std::optional<bool> is_day;
  std::optional<double> chance;  // percent

  friend bool operator==(const HourlyWeather&, const HourlyWeather&) = default;
};

template <typename V>
void visit_fields(V& v, HourlyWeather& h) {
  v("time", h.time);
  v("temperature", h.temperature);
  v("code", h.code, FieldRule::defaulted);
  v("isDay", h.is_day, FieldRule::defaulted);
  v("chance", h.chance, FieldRule::defaulted);
}

struct HomeWeather {
  static constexpr JsonReading json_reading{"struct HomeWeather", JsonRecordForm::object_or_array};
  std::string location;
  double temperature = 0;  // degrees Fahrenheit, as high and low
  double high = 0;
  double low = 0;
  std::string condition;
  int64_t code = 0;
  bool is_day = false;
  std::vector<HourlyWeather> hourly;
  std::optional<int64_t> sunrise;
  std::optional<int64_t> sunset;
  int64_t expires_at = 0;  // the report is served from the cache until then

  friend bool operator==(const HomeWeather&, const HomeWeather&) = default;
};

template <typename V>
void visit_fields(V& v, HomeWeather& w) {
  v("location", w.location);
  v("temperature", w.temperature);
  v("high", w.high);
  v("low", w.low);
  v("condition", w.condition);
  v("code", w.code);
  v("isDay", w.is_day);
  v("hourly", w.hourly, FieldRule::defaulted);
  v("sunrise", w.sunrise);
  v("sunset", w.sunset);
  v("expiresAt", w.expires_at);
}

struct HomeWeatherService;

// The last report received, one per process. Its lock is asynchronous and held from the cache
// check to the end of the request, so calls at the same time fetch one after the other.
class HomeWeatherCache {
 public:
  HomeWeatherCache() = default;
  HomeWeatherCache(const HomeWeatherCache&) = delete;
  HomeWeatherCache& operator=(const HomeWeatherCache&) = delete;

 private:
  friend Task<Result<HomeWeather>> get_home_weather(HomeWeatherService service);
  AsyncMutex mutex_;
  std::optional<HomeWeather> report_;  // guarded by mutex_
};

// What the command runs with; every reference outlives the calls.
struct HomeWeatherService {
  account_gate::AccountGate& gate;
  HomeWeatherCache& cache;
  Clock& clock;
  std::chrono::milliseconds timeout = kWeatherRequestTimeout;
};

// The command's body: a cached report while its "expiresAt" is after now, else the authorised
// GET of "/v1/weather". Signed out answers kWeatherSessionExpired before the cache is looked at;
// no failure changes the cache.
Task<Result<HomeWeather>> get_home_weather(HomeWeatherService service);

// Registers "get_home_weather".
void register_home_weather_command(bridge::CommandRegistry& registry, HomeWeatherService service);

}  // namespace sondrel::weather_data
