// A three-hour meeting (20 000 turns, a full summary, 40 chat messages) read and written through
// the meeting record's own conversions, side by side with plain nlohmann::json parsing and dumping
// the same bytes. Prints the time ratios and the peak heap of one read at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "meetings/meeting.hpp"
#include "timed_runs.hpp"

namespace {

// Heap bytes in use and the most in use since the last reset, counted by the global allocation
// functions below.
std::atomic<size_t> heap_in_use{0};
std::atomic<size_t> heap_peak{0};

void note_allocated(void* p) {
  size_t now = heap_in_use.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_allocated(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  heap_in_use.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace sondrel::meetings {
namespace {

Meeting make_three_hour_meeting() {
  static const char* kPhrases[] = {
      "Let's go over the roadmap for the next quarter, starting with the café launch.",
      "Die Präsentation für Zürich ist fast fertig — nur die Grafiken fehlen noch.",
      "東京のチームは来週の会議に参加します。",
      "We shipped it 🚀 and the numbers look great: 12.5% up, \"finally\".",
      "Can you share the link? It's at https://example.com/a/b?c=d&e=f",
      "Okay, {s2} takes the budget review.",
      "Right.",
  };
  auto phrase = [&](size_t i) { return std::string(kPhrases[i % 7]); };
  Meeting m;
  m.id = "0b6f7c1e-3d5a-4c2b-9e8f-1a2b3c4d5e6f";
  m.title = "Quarterly planning — all hands";
  m.created_at_ms = 1765843200000;
  m.duration_seconds = 10800.25;
  m.source = "recording";
  m.engine = "cloud";
  m.summary_engine = "cloud";
  m.status = "ready";
  for (int i = 1; i <= 6; ++i) {
    m.speakers.push_back(
        {"s" + std::to_string(i),
         i % 3 ? std::optional<std::string>("Speaker " + std::to_string(i)) : std::nullopt});
  }
  for (size_t i = 0; i < 20000; ++i) {
    double start = static_cast<double>(i) * 0.54;
    std::optional<std::string> text;
    if (i % 13 != 0) text = phrase(i) + (i % 3 ? " " + phrase(i + 2) : "");
    m.turns.push_back(
        {m.speakers[i % 6].id, start, start + 0.5 + static_cast<double>(i % 5) / 10, text});
  }
  Summary& s = m.summary.emplace();
  s.title = "Quarterly planning";
  s.overview = phrase(0) + " " + phrase(1) + " " + phrase(3) + " " + phrase(5);
  for (uint64_t i = 0; i < 10; ++i) s.highlights.push_back({phrase(i), {i * 100, i * 100 + 7}});
  for (uint64_t i = 0; i < 6; ++i) s.decisions.push_back({phrase(i + 1), {i * 300}});
  for (uint64_t i = 0; i < 8; ++i) {
    s.action_items.push_back({"Follow up: " + phrase(i),
                              "{s" + std::to_string(i % 6 + 1) + "}",
                              i % 2 ? "Friday" : "",
                              {i * 250, i * 250 + 3, i * 250 + 9},
                              i % 3 == 0});
  }
  for (uint64_t i = 0; i < 6; ++i) {
    s.topics.push_back({"Topic " + std::to_string(i),
                        {phrase(i), phrase(i + 1), phrase(i + 2), phrase(i + 3), phrase(i + 4)},
                        {i * 3000, i * 3000 + 40}});
  }
  for (uint64_t i = 0; i < 5; ++i) s.open_questions.push_back({phrase(i + 3), {i * 4000}});
  s.speaker_guesses = {{"s3", "Cleo", "thanks, Cleo", 1200}, {"s6", "Dan", "", std::nullopt}};
  s.names_heard = {"Ana", "Ben", "Cleo", "Dan", "Eve", "Finn"};
  s.engine = "cloud";
  s.created_at_ms = 1765854000000;
  for (uint64_t i = 0; i < 40; ++i) {
    m.chat.push_back({i % 2 ? "assistant" : "user", phrase(i) + " " + phrase(i + 4),
                      1765854100000 + i / 2 * 60000});
  }
  m.tags = {"planning", "q1", "all-hands"};
  m.updated_at_ms = 1765854100000 + 20 * 60000;
  m.audio_device = AudioDevice{"9b2e4f10-5c3d-4a8b-8e6f-7a1c2d3e4f50", "studio-pc"};
  return m;
}

const Meeting& meeting() {
  static const Meeting m = make_three_hour_meeting();
  return m;
}

const std::string& meeting_file() {
  static const std::string text = meeting_to_pretty_json(meeting());
  return text;
}

const nlohmann::json& plain_value() {
  static const nlohmann::json value = nlohmann::json::parse(meeting_file());
  return value;
}

const nlohmann::json& meeting_value() {
  static const nlohmann::json value = meeting_to_value(meeting());
  return value;
}

void BM_MeetingFromJson(benchmark::State& state) {
  const std::string& text = meeting_file();
  for (auto _ : state) {
    Result<Meeting> read = meeting_from_json(text);
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_PlainParse(benchmark::State& state) {
  const std::string& text = meeting_file();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MeetingToPrettyJson(benchmark::State& state) {
  const Meeting& m = meeting();
  for (auto _ : state) {
    std::string text = meeting_to_pretty_json(m);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * meeting_file().size()));
}

void BM_PlainDump(benchmark::State& state) {
  const nlohmann::json& value = plain_value();
  for (auto _ : state) {
    std::string text = value.dump(2);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * meeting_file().size()));
}

void BM_MeetingFromValue(benchmark::State& state) {
  const nlohmann::json& value = meeting_value();
  for (auto _ : state) {
    Result<Meeting> read = meeting_from_value(value);
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(read);
  }
}

void BM_MeetingToValue(benchmark::State& state) {
  const Meeting& m = meeting();
  for (auto _ : state) {
    nlohmann::json value = meeting_to_value(m);
    benchmark::DoNotOptimize(value);
  }
}

BENCHMARK(BM_MeetingFromJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingToPrettyJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingFromValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingToValue)->Unit(benchmark::kMillisecond);

// The most heap in use while `read` runs, above what was in use before it.
template <typename F>
size_t peak_heap_of(F read) {
  size_t before = heap_in_use.load();
  heap_peak.store(before);
  read();
  return heap_peak.load() - before;
}

// The model's times against plain nlohmann-json's, and the peak heap of one read.
void print_summary(const bench::TimedRunsReporter& runs) {
  auto ratio = [&](const char* ours, const char* plain) {
    double o = runs.time(ours);
    double p = runs.time(plain);
    if (o <= 0 || p <= 0) return;
    std::printf("%-22s / %-13s = %.2fx the time (%.2f of the speed)\n", ours, plain, o / p, p / o);
  };
  const std::string& text = meeting_file();
  std::printf("meeting.json: %zu bytes, %zu turns, %zu chat messages\n", text.size(),
              meeting().turns.size(), meeting().chat.size());
  ratio("BM_MeetingFromJson", "BM_PlainParse");
  ratio("BM_MeetingToPrettyJson", "BM_PlainDump");

  size_t ours = peak_heap_of([&] { benchmark::DoNotOptimize(meeting_from_json(text)); });
  size_t plain = peak_heap_of([&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); });
  size_t kept = 0;
  {
    size_t before = heap_in_use.load();
    Result<Meeting> read = meeting_from_json(text);
    kept = heap_in_use.load() - before;
    benchmark::DoNotOptimize(read);
  }
  std::printf(
      "peak heap of one read: meeting_from_json %.1f MiB (%.2fx the text; the meeting "
      "read keeps %.1f MiB), nlohmann::json::parse %.1f MiB\n",
      static_cast<double>(ours) / (1 << 20), static_cast<double>(ours) / text.size(),
      static_cast<double>(kept) / (1 << 20), static_cast<double>(plain) / (1 << 20));
}

}  // namespace
}  // namespace sondrel::meetings

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  sondrel::bench::TimedRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  sondrel::meetings::print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
