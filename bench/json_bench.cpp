// The strict JSON reader and writer side by side with plain nlohmann::json on a meeting-sized
// document (about 1 MB). Prints the strict/plain time ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "timed_runs.hpp"

namespace sondrel {
namespace {

struct Speaker {
  std::string id;
  std::optional<std::string> name;
};

struct Turn {
  std::string speaker_id;
  double start = 0;
  double end = 0;
  std::optional<std::string> text;
  uint64_t words = 0;
  bool edited = false;
  std::vector<uint32_t> refs;
};

struct ChatMessage {
  std::string role;
  std::string content;
  uint64_t at_ms = 0;
};

struct Meeting {
  std::string id;
  std::string title;
  uint64_t created_at_ms = 0;
  std::optional<double> duration_seconds;
  std::string source;
  std::optional<std::string> source_url;
  std::string engine;
  std::optional<std::string> summary_engine;
  std::string status;
  std::optional<std::string> status_message;
  std::vector<Speaker> speakers;
  std::vector<Turn> turns;
  bool auto_title = false;
  std::vector<ChatMessage> chat;
  std::vector<std::string> tags;
  uint64_t updated_at_ms = 0;
};

Result<void> read_json(JsonView json, Speaker& s) {
  return JsonRecord("struct Speaker", JsonRecordForm::object_or_array)
      .field("id", s.id)
      .field("name", s.name)
      .read(json);
}

Result<void> read_json(JsonView json, Turn& t) {
  return JsonRecord("struct Turn", JsonRecordForm::object_or_array)
      .field("speakerId", t.speaker_id)
      .field("start", t.start)
      .field("end", t.end)
      .field("text", t.text)
      .defaulted("words", t.words)
      .defaulted("edited", t.edited)
      .defaulted("refs", t.refs)
      .read(json);
}

Result<void> read_json(JsonView json, ChatMessage& m) {
  return JsonRecord("struct ChatMessage", JsonRecordForm::object_or_array)
      .field("role", m.role)
      .field("content", m.content)
      .field("atMs", m.at_ms)
      .read(json);
}

Result<void> read_json(JsonView json, Meeting& m) {
  return JsonRecord("struct Meeting", JsonRecordForm::object_or_array)
      .field("id", m.id)
      .field("title", m.title)
      .field("createdAtMs", m.created_at_ms)
      .field("durationSeconds", m.duration_seconds)
      .field("source", m.source)
      .field("sourceUrl", m.source_url)
      .field("engine", m.engine)
      .field("summaryEngine", m.summary_engine)
      .field("status", m.status)
      .field("statusMessage", m.status_message)
      .field("speakers", m.speakers)
      .field("turns", m.turns)
      .defaulted("autoTitle", m.auto_title)
      .defaulted("chat", m.chat)
      .defaulted("tags", m.tags)
      .defaulted("updatedAtMs", m.updated_at_ms)
      .read(json);
}

void write_json(JsonWriter& w, const Speaker& s) {
  w.begin_object();
  w.field("id", s.id);
  w.field("name", s.name);
  w.end_object();
}

void write_json(JsonWriter& w, const Turn& t) {
  w.begin_object();
  w.field("speakerId", t.speaker_id);
  w.field("start", t.start);
  w.field("end", t.end);
  w.field("text", t.text);
  w.field("words", t.words);
  w.field("edited", t.edited);
  w.field("refs", t.refs);
  w.end_object();
}

void write_json(JsonWriter& w, const ChatMessage& m) {
  w.begin_object();
  w.field("role", m.role);
  w.field("content", m.content);
  w.field("atMs", m.at_ms);
  w.end_object();
}

void write_json(JsonWriter& w, const Meeting& m) {
  w.begin_object();
  w.field("id", m.id);
  w.field("title", m.title);
  w.field("createdAtMs", m.created_at_ms);
  w.field("durationSeconds", m.duration_seconds);
  w.field("source", m.source);
  w.field_if_present("sourceUrl", m.source_url);
  w.field("engine", m.engine);
  w.field("summaryEngine", m.summary_engine);
  w.field("status", m.status);
  w.field("statusMessage", m.status_message);
  w.field("speakers", m.speakers);
  w.field("turns", m.turns);
  w.field("autoTitle", m.auto_title);
  w.field("chat", m.chat);
  w.field("tags", m.tags);
  w.field("updatedAtMs", m.updated_at_ms);
  w.end_object();
}

Meeting make_meeting(size_t target_bytes) {
  static const char* kPhrases[] = {
      "Let's go over the roadmap for the next quarter, starting with the café launch.",
      "Die Präsentation für Zürich ist fast fertig — nur die Grafiken fehlen noch.",
      "東京のチームは来週の会議に参加します。",
      "We shipped it 🚀 and the numbers look great: 12.5% up, \"finally\".",
      "Can you share the link? It's at https://example.com/a/b?c=d&e=f",
      "Okay.\nNext item:\tbudget review.",
  };
  Meeting m;
  m.id = "0b6f7c1e-3d5a-4c2b-9e8f-1a2b3c4d5e6f";
  m.title = "Weekly sync — planning & review";
  m.created_at_ms = 1718000000000;
  m.duration_seconds = 3600.5;
  m.source = "recording";
  m.engine = "cloud";
  m.summary_engine = "local";
  m.status = "ready";
  for (int i = 0; i < 6; ++i) {
    m.speakers.push_back(
        {"s" + std::to_string(i + 1),
         i % 2 ? std::optional<std::string>("Speaker Ñame " + std::to_string(i)) : std::nullopt});
  }
  m.tags = {"planning", "q3", "überblick"};
  for (int i = 0; i < 20; ++i) {
    m.chat.push_back({i % 2 ? "assistant" : "user", kPhrases[i % 6],
                      1718000000000u + static_cast<uint64_t>(i) * 1000u});
  }
  size_t bytes = 0;
  for (uint64_t i = 0; bytes < target_bytes; ++i) {
    Turn t;
    t.speaker_id = m.speakers[i % m.speakers.size()].id;
    t.start = static_cast<double>(i) * 3.217;
    t.end = t.start + 2.5 + static_cast<double>(i % 7) / 3.0;
    if (i % 11 != 0) t.text = std::string(kPhrases[i % 6]) + " " + kPhrases[(i + 3) % 6];
    t.words = 10 + i % 30;
    t.edited = i % 5 == 0;
    t.refs = {static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1)};
    bytes += write_json_text(t).size() + 1;
    m.turns.push_back(std::move(t));
  }
  m.updated_at_ms = 1718000360000;
  return m;
}

const Meeting& meeting() {
  static const Meeting m = make_meeting(1 << 20);
  return m;
}

const std::string& meeting_text() {
  static const std::string text = write_json_text(meeting());
  return text;
}

const nlohmann::json& meeting_value() {
  static const nlohmann::json value = nlohmann::json::parse(meeting_text());
  return value;
}

void BM_ReadStrictRecord(benchmark::State& state) {
  const std::string& text = meeting_text();
  for (auto _ : state) {
    auto read = read_json_text<Meeting>(text);
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReadStrictValue(benchmark::State& state) {
  const std::string& text = meeting_text();
  for (auto _ : state) {
    auto read = parse_json_value(text);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReadPlain(benchmark::State& state) {
  const std::string& text = meeting_text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WriteStrictRecord(benchmark::State& state) {
  const Meeting& m = meeting();
  size_t size = 0;
  for (auto _ : state) {
    std::string text = write_json_text(m);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_WriteStrictValue(benchmark::State& state) {
  const nlohmann::json& value = meeting_value();
  size_t size = 0;
  for (auto _ : state) {
    std::string text = write_json_text(value);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_WritePlain(benchmark::State& state) {
  const nlohmann::json& value = meeting_value();
  size_t size = 0;
  for (auto _ : state) {
    std::string text = value.dump();
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_ReadStrictRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStrictValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteStrictRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteStrictValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePlain)->Unit(benchmark::kMillisecond);

// The strict reader's and writer's times against plain nlohmann-json's, after the table.
void print_ratios(const bench::TimedRunsReporter& runs) {
  auto ratio = [&](const char* strict, const char* plain) {
    double s = runs.time(strict);
    double p = runs.time(plain);
    if (s <= 0 || p <= 0) return;
    std::printf("%-21s / %-14s = %.2fx\n", strict, plain, s / p);
  };
  std::printf("document: %zu bytes, %zu turns\n", meeting_text().size(), meeting().turns.size());
  ratio("BM_ReadStrictRecord", "BM_ReadPlain");
  ratio("BM_ReadStrictValue", "BM_ReadPlain");
  ratio("BM_WriteStrictRecord", "BM_WritePlain");
  ratio("BM_WriteStrictValue", "BM_WritePlain");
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
