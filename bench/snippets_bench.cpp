// Spoken-snippet expansion over a long dictation (2,000 words) with a full snippet list (200
// snippets), the size the finishing pipeline must handle well inside a millisecond.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "spoken_snippets/spoken_snippets.hpp"

namespace sondrel::spoken_snippets {
namespace {

std::vector<std::string> vocabulary() {
  std::vector<std::string> words{"the", "meeting", "address", "please", "Send",  "report",
                                 "brb", "today",   "call",    "Friday", "okay,", "thanks."};
  for (int i = 0; i < 100; ++i) words.push_back("word" + std::to_string(i));
  return words;
}

std::vector<SpokenSnippetEntry> snippets() {
  std::vector<SpokenSnippetEntry> list;
  for (int i = 0; i < 200; ++i) {
    std::string trigger = i % 3 == 0 ? "word" + std::to_string(i % 100) + " address"
                                     : "snippet trigger " + std::to_string(i);
    list.push_back({trigger, "Expansion number " + std::to_string(i) + " with some text."});
  }
  list.push_back({"brb", "be right back"});
  return list;
}

std::string transcript() {
  std::vector<std::string> words = vocabulary();
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    if (i) text += ' ';
    text += words[pick(random)];
  }
  return text;
}

void BM_ExpandSpokenSnippets(benchmark::State& state) {
  std::vector<SpokenSnippetEntry> list = snippets();
  std::string text = transcript();
  size_t out_size = 0;
  for (auto _ : state) {
    std::string out = expand_spoken_snippets(text, list);
    out_size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["out_bytes"] = static_cast<double>(out_size);
}
BENCHMARK(BM_ExpandSpokenSnippets)->Unit(benchmark::kMicrosecond);

void BM_ProtectAndRestore(benchmark::State& state) {
  std::vector<SpokenSnippetEntry> list = snippets();
  std::string text = transcript();
  for (auto _ : state) {
    SnippetProtection p = protect_spoken_snippets(text, list);
    auto restored = restore_snippet_placeholders(p, p.text);
    benchmark::DoNotOptimize(restored);
  }
}
BENCHMARK(BM_ProtectAndRestore)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sondrel::spoken_snippets

BENCHMARK_MAIN();
