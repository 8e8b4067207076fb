#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"

// The weather variant of the answer cards. The core checks the card's form only: no range, unit
// or order of any value.
namespace sondrel::command_mode {

struct WeatherHourlyPoint {
  std::string time;
  double temperature_c = 0;
  std::optional<int32_t> weather_code;
  std::optional<double> precipitation_probability_pct;

  friend bool operator==(const WeatherHourlyPoint&, const WeatherHourlyPoint&) = default;
};

struct WeatherDailyPoint {
  std::string date;
  std::optional<double> temperature_max_c;
  std::optional<double> temperature_min_c;
  std::optional<int32_t> weather_code;
  std::optional<double> precipitation_probability_max_pct;
  std::optional<std::string> sunrise;
  std::optional<std::string> sunset;
  std::optional<double> uv_index_max;

  friend bool operator==(const WeatherDailyPoint&, const WeatherDailyPoint&) = default;
};

struct Weather {
  std::string location_label;
  double latitude = 0;
  double longitude = 0;
  std::optional<std::string> timezone;
  std::string provider;
  std::string attribution_url;
  std::string temperature_unit;
  std::string wind_speed_unit;
  std::optional<double> current_temp_c;
  std::optional<double> apparent_temp_c;
  std::optional<double> current_relative_humidity_pct;
  std::optional<int32_t> current_code;
  std::optional<std::string> current_summary;
  std::optional<double> current_precipitation_mm;
  std::optional<double> current_precipitation_probability_pct;
  std::optional<double> wind_speed_kmh;
  std::optional<double> wind_gusts_kmh;
  std::optional<bool> current_is_day;
  std::optional<double> precip_probability_pct;
  std::optional<double> daily_high_c;
  std::optional<double> daily_low_c;
  std::vector<WeatherHourlyPoint> hourly_forecast;
  std::vector<WeatherDailyPoint> daily_forecast;
  std::optional<std::string> as_of;

  friend bool operator==(const Weather&, const Weather&) = default;
};

// A card tagged "weather": the object (its "type" among the keys) or the positional array
// ["weather", 24 values in declared order]. The tag itself is the caller's to check.
Result<Weather> read_weather_card(JsonView card);
// The card's value form, "type": "weather" included.
nlohmann::json write_weather_card(const Weather& card);
// The card's members after "type", for a writer already inside the card's object.
void write_weather_card_fields(JsonWriter& writer, const Weather& card);

Result<void> read_json(JsonView json, WeatherHourlyPoint& point);
Result<void> read_json(JsonView json, WeatherDailyPoint& point);
void write_json(JsonWriter& writer, const WeatherHourlyPoint& point);
void write_json(JsonWriter& writer, const WeatherDailyPoint& point);

}  // namespace sondrel::command_mode
