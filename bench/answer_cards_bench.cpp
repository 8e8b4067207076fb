// Reading and writing a command reply's answer cards (a chart of 390 points, a weather card
// with 48 hours and 7 days, 10 notices) side by side with plain nlohmann::json parsing and
// dumping the same text. Prints the cards/plain time ratios at the end; the aim is at most 1.5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "command_mode/visual_card.hpp"
#include "timed_runs.hpp"

namespace sondrel {
namespace {

using command_mode::VisualCard;

std::vector<VisualCard> reply_cards() {
  std::vector<VisualCard> cards;
  command_mode::FinanceChart chart{"AAPL",     "Apple Inc.",
                                   "stock",    "yfinance",
                                   "1D",       "USD",
                                   187.25,     1.32,
                                   1700000000, "https://logo.example/aapl.png",
                                   "open",     "Regular session",
                                   {}};
  for (int i = 0; i < 390; ++i) chart.series.push_back({1700000000 + i * 60, 185.0 + i * 0.0125});
  cards.emplace_back(std::move(chart));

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
  cards.emplace_back(std::move(weather));

  for (int n = 0; n < 10; ++n) {
    cards.emplace_back(command_mode::Notice{"Notice " + std::to_string(n),
                                            "Something the answer wants the user to know.",
                                            n % 2 ? "warning" : "info"});
  }
  return cards;
}

const std::string& cards_text() {
  static const std::string text = write_json_text(command_mode::write_visual_cards(reply_cards()));
  return text;
}

void BM_ReadCards(benchmark::State& state) {
  const std::string& text = cards_text();
  for (auto _ : state) {
    Result<JsonDocument> document = JsonDocument::parse(text);
    Result<std::vector<VisualCard>> cards = command_mode::read_visual_cards(document->root());
    benchmark::DoNotOptimize(cards);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// As command mode gets them: the reply's value, from the strict reader, then its cards.
void BM_ReadCardsViaValue(benchmark::State& state) {
  const std::string& text = cards_text();
  for (auto _ : state) {
    Result<nlohmann::json> value = parse_json_value(text);
    Result<std::vector<VisualCard>> cards = command_mode::read_visual_cards(*value);
    benchmark::DoNotOptimize(cards);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParsePlain(benchmark::State& state) {
  const std::string& text = cards_text();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WriteCards(benchmark::State& state) {
  const std::vector<VisualCard> cards = reply_cards();
  for (auto _ : state) {
    std::string text = write_json_text(command_mode::write_visual_cards(cards));
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cards_text().size()));
}

// The two halves of writing: the cards' value, then its text.
void BM_WriteCardsValue(benchmark::State& state) {
  const std::vector<VisualCard> cards = reply_cards();
  for (auto _ : state) {
    nlohmann::json value = command_mode::write_visual_cards(cards);
    benchmark::DoNotOptimize(value);
  }
}

void BM_WriteValueText(benchmark::State& state) {
  const nlohmann::json value = command_mode::write_visual_cards(reply_cards());
  for (auto _ : state) {
    std::string text = write_json_text(value);
    benchmark::DoNotOptimize(text);
  }
}

void BM_DumpPlain(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(cards_text());
  for (auto _ : state) {
    std::string text = value.dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cards_text().size()));
}

BENCHMARK(BM_ReadCards)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadCardsViaValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParsePlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteCards)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteCardsValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteValueText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DumpPlain)->Unit(benchmark::kMicrosecond);

// The cards' times against plain nlohmann-json's.
void print_ratios(const bench::TimedRunsReporter& runs) {
  auto time = [&](const char* name) { return runs.time(name); };
  auto ratio = [](const char* what, double cards, double plain) {
    if (cards <= 0 || plain <= 0) return;
    std::printf("%-36s = %.2fx\n", what, cards / plain);
  };
  std::printf("reply cards: %zu bytes\n", cards_text().size());
  ratio("BM_ReadCards / BM_ParsePlain", time("BM_ReadCards"), time("BM_ParsePlain"));
  ratio("BM_ReadCardsViaValue / BM_ParsePlain", time("BM_ReadCardsViaValue"),
        time("BM_ParsePlain"));
  ratio("BM_WriteCards / BM_DumpPlain", time("BM_WriteCards"), time("BM_DumpPlain"));
  ratio("BM_WriteValueText / BM_DumpPlain", time("BM_WriteValueText"), time("BM_DumpPlain"));
  ratio("read and write / parse and dump", time("BM_ReadCards") + time("BM_WriteCards"),
        time("BM_ParsePlain") + time("BM_DumpPlain"));
}

}  // namespace
}  // namespace sondrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  sondrel::bench::TimedRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  sondrel::print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
