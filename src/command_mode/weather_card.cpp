#include "command_mode/weather_card.hpp"

#include "command_mode/detail/card_fields.hpp"

namespace sondrel::command_mode {

template <typename V>
void visit_card_fields(V& v, WeatherHourlyPoint& p) {
  v("time", p.time);
  v("temperature_c", p.temperature_c);
  v("weather_code", p.weather_code);
  v("precipitation_probability_pct", p.precipitation_probability_pct);
}

template <typename V>
void visit_card_fields(V& v, WeatherDailyPoint& p) {
  v("date", p.date);
  v("temperature_max_c", p.temperature_max_c);
  v("temperature_min_c", p.temperature_min_c);
  v("weather_code", p.weather_code);
  v("precipitation_probability_max_pct", p.precipitation_probability_max_pct);
  v("sunrise", p.sunrise);
  v("sunset", p.sunset);
  v("uv_index_max", p.uv_index_max);
}

template <typename V>
void visit_card_fields(V& v, Weather& w) {
  v("location_label", w.location_label);
  v("latitude", w.latitude);
  v("longitude", w.longitude);
  v("timezone", w.timezone);
  v("provider", w.provider);
  v("attribution_url", w.attribution_url);
  v("temperature_unit", w.temperature_unit);
  v("wind_speed_unit", w.wind_speed_unit);
  v("current_temp_c", w.current_temp_c);
  v("apparent_temp_c", w.apparent_temp_c);
  v("current_relative_humidity_pct", w.current_relative_humidity_pct);
  v("current_code", w.current_code);
  v("current_summary", w.current_summary);
  v("current_precipitation_mm", w.current_precipitation_mm);
  v("current_precipitation_probability_pct", w.current_precipitation_probability_pct);
  v("wind_speed_kmh", w.wind_speed_kmh);
  v("wind_gusts_kmh", w.wind_gusts_kmh);
  v("current_is_day", w.current_is_day);
  v("precip_probability_pct", w.precip_probability_pct);
  v("daily_high_c", w.daily_high_c);
  v("daily_low_c", w.daily_low_c);
  v("hourly_forecast", w.hourly_forecast);
  v("daily_forecast", w.daily_forecast);
  v("as_of", w.as_of);
}

Result<void> read_json(JsonView json, WeatherHourlyPoint& point) {
  return detail::read_card_fields(json, point, "struct WeatherHourlyPoint", nullptr);
}

Result<void> read_json(JsonView json, WeatherDailyPoint& point) {
  return detail::read_card_fields(json, point, "struct WeatherDailyPoint", nullptr);
}

void write_json(JsonWriter& writer, const WeatherHourlyPoint& point) {
  writer.begin_object();
  detail::write_card_fields(writer, point);
  writer.end_object();
}

void write_json(JsonWriter& writer, const WeatherDailyPoint& point) {
  writer.begin_object();
  detail::write_card_fields(writer, point);
  writer.end_object();
}

Result<Weather> read_weather_card(JsonView card) {
  Weather weather;
  std::string tag;
  SONDREL_TRY(detail::read_card_fields(card, weather, "struct Weather", &tag));
  return weather;
}

void write_weather_card_fields(JsonWriter& writer, const Weather& card) {
  detail::write_card_fields(writer, card);
}

nlohmann::json write_weather_card(const Weather& card) {
  JsonWriter writer = JsonWriter::for_value();
  writer.begin_object();
  writer.field("type", "weather");
  write_weather_card_fields(writer, card);
  writer.end_object();
  return writer.take_value();
}

}  // namespace sondrel::command_mode
