#include "command_mode/weather_card.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "command_mode/visual_card.hpp"

namespace sondrel::command_mode::weather_card_test {
namespace {

// A weather card read through the card list and written back; none when it fails.
std::optional<std::string> round_trip(const std::string& card_text) {
  Result<std::vector<VisualCard>> cards =
      read_visual_cards(nlohmann::json::parse("[" + card_text + "]"));
  if (!cards) return std::nullopt;
  EXPECT_EQ(cards->size(), 1u);
  return write_json_text(write_visual_card(cards->at(0)));
}

const std::string kRequired =
    R"("type":"weather","location_label":"Oslo","latitude":59.9,"longitude":10.75,)"
    R"("provider":"open_meteo","attribution_url":"https://open-meteo.com","temperature_unit":"celsius",)"
    R"("wind_speed_unit":"kmh")";

std::string card(const std::string& hourly, const std::string& daily,
                 const std::string& more = "") {
  return "{" + kRequired + R"(,"hourly_forecast":)" + hourly + R"(,"daily_forecast":)" + daily +
         more + "}";
}

// The nine required keys and "type", sorted.
std::string written(const std::string& hourly, const std::string& daily) {
  return R"({"attribution_url":"https://open-meteo.com","daily_forecast":)" + daily +
         R"(,"hourly_forecast":)" + hourly + "," +
         R"("latitude":59.9,"location_label":"Oslo","longitude":10.75,)" +
         R"("provider":"open_meteo","temperature_unit":"celsius","type":"weather",)"
         R"("wind_speed_unit":"kmh"})";
}

struct Case {
  std::string in;
  std::optional<std::string> out;
};

TEST(WeatherCard, ReadingRules) {
  const std::vector<Case> cases = {
      {card("[]", "[]"), written("[]", "[]")},
      {"{" + kRequired + R"(,"daily_forecast":[]})", std::nullopt},
      {card("null", "[]"), std::nullopt},
      {card("[]", "null"), std::nullopt},
      {card("[]", "[]", R"(,"current_temp_c":null,"timezone":null,"as_of":null)"),
       written("[]", "[]")},
      {card("[]", "[]", R"(,"hourly_times":[1],"hourly_temps_c":[2])"), written("[]", "[]")},
      {card("[]", "[]", R"(,"current_code":3)"),
       R"({"attribution_url":"https://open-meteo.com","current_code":3,"daily_forecast":[],)"
       R"("hourly_forecast":[],"latitude":59.9,"location_label":"Oslo","longitude":10.75,)"
       R"("provider":"open_meteo","temperature_unit":"celsius","type":"weather",)"
       R"("wind_speed_unit":"kmh"})"},
      {card("[]", "[]", R"(,"current_code":-2147483648)"),
       R"({"attribution_url":"https://open-meteo.com","current_code":-2147483648,)"
       R"("daily_forecast":[],"hourly_forecast":[],"latitude":59.9,"location_label":"Oslo",)"
       R"("longitude":10.75,"provider":"open_meteo","temperature_unit":"celsius",)"
       R"("type":"weather","wind_speed_unit":"kmh"})"},
      {card("[]", "[]", R"(,"current_code":3.0)"), std::nullopt},
      {card("[]", "[]", R"(,"current_code":3.5)"), std::nullopt},
      {card("[]", "[]", R"(,"current_code":2147483648)"), std::nullopt},
      {card("[]", "[]", R"(,"current_code":-2147483649)"), std::nullopt},
      {card("[]", "[]", R"(,"current_is_day":1)"), std::nullopt},
      {card("[]", "[]", R"(,"current_is_day":0)"), std::nullopt},
      {card("[]", "[]", R"(,"current_temp_c":"5")"), std::nullopt},
      {card("[]", "[]", R"(,"provider":null)"), std::nullopt},
      {R"({"type":"weather","Location_Label":"Oslo","latitude":59.9,"longitude":10.75,)"
       R"("provider":"open_meteo","attribution_url":"https://open-meteo.com",)"
       R"("temperature_unit":"celsius","wind_speed_unit":"kmh","hourly_forecast":[],)"
       R"("daily_forecast":[]})",
       std::nullopt},
      // Hourly rows.
      {card(R"([{"time":"2025-01-01T10:00","temperature_c":2}])", "[]"),
       written(R"([{"temperature_c":2.0,"time":"2025-01-01T10:00"}])", "[]")},
      {card(R"([["2025-01-01T10:00",2,61,40]])", "[]"),
       written(R"([{"precipitation_probability_pct":40.0,"temperature_c":2.0,)"
               R"("time":"2025-01-01T10:00","weather_code":61}])",
               "[]")},
      {card(R"([["2025-01-01T10:00",2,null,null]])", "[]"),
       written(R"([{"temperature_c":2.0,"time":"2025-01-01T10:00"}])", "[]")},
      {card(R"([["2025-01-01T10:00",2,61]])", "[]"), std::nullopt},
      {card(R"([["2025-01-01T10:00",2,61,40,1]])", "[]"), std::nullopt},
      {card(R"([{"time":"2025-01-01T10:00"}])", "[]"), std::nullopt},
      {card(R"([{"time":"2025-01-01T10:00","temperature_c":2,"weather_code":61.0}])", "[]"),
       std::nullopt},
      {card(R"([{"time":"2025-01-01T10:00","temperature_c":2},{"time":1,"temperature_c":2}])",
            "[]"),
       std::nullopt},
      // Daily rows.
      {card("[]", R"([{"date":"2025-01-01"}])"), written("[]", R"([{"date":"2025-01-01"}])")},
      {card("[]", R"([["2025-01-01",null,null,null,null,null,null,null]])"),
       written("[]", R"([{"date":"2025-01-01"}])")},
      {card("[]", R"([["2025-01-01",null,null,null,null,null,null]])"), std::nullopt},
      {card("[]", R"([{"temperature_max_c":3}])"), std::nullopt},
      {card("[]", R"([{"date":"2025-01-01","sunrise":7}])"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(WeatherCard, IntegersInFloatKeysAreWrittenAsFloats) {
  std::string in = "{" + std::string(R"("type":"weather","location_label":"Oslo","latitude":52,)") +
                   R"("longitude":10.75,"provider":"open_meteo",)"
                   R"("attribution_url":"https://open-meteo.com","temperature_unit":"celsius",)"
                   R"("wind_speed_unit":"kmh","hourly_forecast":[],"daily_forecast":[],)"
                   R"("current_is_day":false})";
  EXPECT_EQ(round_trip(in),
            R"({"attribution_url":"https://open-meteo.com","current_is_day":false,)"
            R"("daily_forecast":[],"hourly_forecast":[],"latitude":52.0,"location_label":"Oslo",)"
            R"("longitude":10.75,"provider":"open_meteo","temperature_unit":"celsius",)"
            R"("type":"weather","wind_speed_unit":"kmh"})");
  EXPECT_EQ(round_trip(R"({"type":"weather","location_label":"Oslo","latitude":"52.5",)"
                       R"("longitude":10.75,"provider":"p","attribution_url":"u",)"
                       R"("temperature_unit":"c","wind_speed_unit":"k","hourly_forecast":[],)"
                       R"("daily_forecast":[]})"),
            std::nullopt);
}

TEST(WeatherCard, PositionalFormHoldsExactlyTwentyFourValues) {
  std::string head = R"(["weather","Oslo",59.9,10.75,null,"open_meteo","https://open-meteo.com",)"
                     R"("celsius","kmh",)";
  std::string thirteen_nulls = "null,null,null,null,null,null,null,null,null,null,null,null,null,";
  EXPECT_EQ(round_trip(head + thirteen_nulls + "[],[],null]"), written("[]", "[]"));
  EXPECT_EQ(round_trip(head + thirteen_nulls + "[],[]]"), std::nullopt);
  EXPECT_EQ(round_trip(head + thirteen_nulls + "[],[],null,null]"), std::nullopt);
}

TEST(WeatherCard, FullCardAndRowsListTheirKeysSorted) {
  Weather w;
  w.location_label = "Oslo";
  w.latitude = 59.9;
  w.longitude = 10.75;
  w.timezone = "Europe/Oslo";
  w.provider = "open_meteo";
  w.attribution_url = "https://open-meteo.com";
  w.temperature_unit = "celsius";
  w.wind_speed_unit = "kmh";
  w.current_temp_c = -1.5;
  w.apparent_temp_c = -4;
  w.current_relative_humidity_pct = 80;
  w.current_code = 71;
  w.current_summary = "Light snow";
  w.current_precipitation_mm = 0.2;
  w.current_precipitation_probability_pct = 60;
  w.wind_speed_kmh = 12;
  w.wind_gusts_kmh = 30;
  w.current_is_day = true;
  w.precip_probability_pct = 65;
  w.daily_high_c = 1;
  w.daily_low_c = -6;
  w.hourly_forecast = {{"2025-01-01T10:00", -1.5, 71, 60}};
  w.daily_forecast = {{"2025-01-01", 1, -6, 71, 65, "2025-01-01T09:18", "2025-01-01T15:21", 0.4}};
  w.as_of = "2025-01-01T09:45";
  std::string text = write_json_text(write_weather_card(w));
  EXPECT_EQ(text,
            R"({"apparent_temp_c":-4.0,"as_of":"2025-01-01T09:45",)"
            R"("attribution_url":"https://open-meteo.com","current_code":71,"current_is_day":true,)"
            R"("current_precipitation_mm":0.2,"current_precipitation_probability_pct":60.0,)"
            R"("current_relative_humidity_pct":80.0,"current_summary":"Light snow",)"
            R"("current_temp_c":-1.5,"daily_forecast":[{"date":"2025-01-01",)"
            R"("precipitation_probability_max_pct":65.0,"sunrise":"2025-01-01T09:18",)"
            R"("sunset":"2025-01-01T15:21","temperature_max_c":1.0,"temperature_min_c":-6.0,)"
            R"("uv_index_max":0.4,"weather_code":71}],"daily_high_c":1.0,"daily_low_c":-6.0,)"
            R"("hourly_forecast":[{"precipitation_probability_pct":60.0,"temperature_c":-1.5,)"
            R"("time":"2025-01-01T10:00","weather_code":71}],"latitude":59.9,)"
            R"("location_label":"Oslo","longitude":10.75,"precip_probability_pct":65.0,)"
            R"("provider":"open_meteo","temperature_unit":"celsius","timezone":"Europe/Oslo",)"
            R"("type":"weather","wind_gusts_kmh":30.0,"wind_speed_kmh":12.0,)"
            R"("wind_speed_unit":"kmh"})");
  // What is written reads back as the same card.
  EXPECT_EQ(round_trip(text), text);
  Result<std::vector<VisualCard>> again =
      read_visual_cards(nlohmann::json::parse("[" + text + "]"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(std::get<Weather>(again->at(0)), w);
}

}  // namespace
}  // namespace sondrel::command_mode::weather_card_test
