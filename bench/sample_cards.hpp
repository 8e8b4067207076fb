// The answer cards of a large command reply, shared by the benchmarks that read, write or send
// them: a chart of 390 one-minute points and a weather card with 48 hours and 7 days.
#pragma once

#include <string>

#include "command_mode/visual_card.hpp"

namespace sondrel::bench {

inline command_mode::FinanceChart sample_chart() {
  command_mode::FinanceChart chart{"AAPL",     "Apple Inc.",
                                   "stock",    "yfinance",
                                   "1D",       "USD",
                                   187.25,     1.32,
                                   1700000000, "https://logo.example/aapl.png",
                                   "open",     "Regular session",
                                   {}};
  for (int i = 0; i < 390; ++i) chart.series.push_back({1700000000 + i * 60, 185.0 + i * 0.0125});
  return chart;
}

inline command_mode::Weather sample_weather() {
  command_mode::Weather weather;
  weather.location_label = "Oslo, Norway";
  weather.latitude = 59.9139;
  weather.longitude = 10.7522;
  weather.timezone = "Europe/Oslo";
  weather.provider = "open_meteo";
  weather.attribution_url = "https://open-meteo.com/";
  weather.temperature_unit = "celsius";
  weather.wind_speed_unit = "kmh";
  weather.current_temp_c = -3.4;
  weather.apparent_temp_c = -8.1;
  weather.current_relative_humidity_pct = 81;
  weather.current_code = 71;
  weather.current_summary = "Light snow";
  weather.wind_speed_kmh = 14.2;
  weather.current_is_day = true;
  weather.daily_high_c = -1.2;
  weather.daily_low_c = -7.5;
  for (int h = 0; h < 48; ++h) {
    weather.hourly_forecast.push_back({"2025-01-0" + std::to_string(1 + h / 24) + "T" +
                                           (h % 24 < 10 ? "0" : "") + std::to_string(h % 24) +
                                           ":00",
                                       -3.4 + h * 0.1, 71, 40.0 + h % 10});
  }
  for (int d = 0; d < 7; ++d) {
    weather.daily_forecast.push_back({"2025-01-0" + std::to_string(1 + d), -1.2 + d, -7.5 + d, 73,
                                      60, "2025-01-01T09:18", "2025-01-01T15:21", 0.4});
  }
  weather.as_of = "2025-01-01T09:45";
  return weather;
}

}  // namespace sondrel::bench
