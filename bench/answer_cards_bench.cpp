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
#include "sample_cards.hpp"
#include "timed_runs.hpp"

namespace sondrel {
namespace {

using command_mode::VisualCard;

std::vector<VisualCard> reply_cards() {
  std::vector<VisualCard> cards;
  cards.emplace_back(bench::sample_chart());
  cards.emplace_back(bench::sample_weather());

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
