// The meeting store on a real folder: meetings_list over 1,000 meetings (small documents, then
// one-hour ones; warm cache), and one update of a three-hour meeting (about 2,000 turns, 400 KB)
// beside plain nlohmann-json parse + dump of the same document. The update's CPU time is measured
// with the syncs skipped; the syncs are timed apart. Prints the figures and the ratio at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/clock.hpp"
#include "meetings/meeting_library.hpp"
#include "meetings/meeting_store.hpp"

namespace sondrel::meetings {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kUser = "bench-user";

// The real file system with the syncs left out, to measure the CPU part of an update alone.
class NoSyncFileSystem final : public platform::FileSystem {
 public:
  platform::FileSystem& real = platform::posix_file_system();
  Result<platform::FileHandle> open(const fs::path& p, platform::OpenMode m) override {
    return real.open(p, m);
  }
  Result<void> write(platform::FileHandle f, std::string_view b) override {
    return real.write(f, b);
  }
  Result<void> write_at(platform::FileHandle f, uint64_t o, std::string_view b) override {
    return real.write_at(f, o, b);
  }
  Result<void> sync(platform::FileHandle) override { return {}; }
  Result<void> close(platform::FileHandle f) override { return real.close(f); }
  Result<void> sync_folder(const fs::path&) override { return {}; }
  Result<void> rename(const fs::path& a, const fs::path& b) override { return real.rename(a, b); }
  Result<void> remove(const fs::path& p) override { return real.remove(p); }
  Result<void> make_folder(const fs::path& p) override { return real.make_folder(p); }
  Result<std::vector<std::string>> list_folder(const fs::path& p) override {
    return real.list_folder(p);
  }
  Result<platform::FileStatus> status(const fs::path& p) override { return real.status(p); }
  Result<std::string> read_file(const fs::path& p) override { return real.read_file(p); }
  Result<size_t> read_at(platform::FileHandle f, uint64_t o, std::span<char> b) override {
    return real.read_at(f, o, b);
  }
};

std::string id_of(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

const char* kPhrases[] = {
    "Let's go over the roadmap for the next quarter, starting with the café launch.",
    "Die Präsentation für Zürich ist fast fertig — nur die Grafiken fehlen noch.",
    "We shipped it and the numbers look great: 12.5% up, \"finally\".",
    "Okay, {s2} takes the budget review.",
    "Right.",
};

Meeting meeting_with_turns(int n, size_t turns) {
  Meeting m;
  m.id = id_of(n);
  m.title = "Meeting " + std::to_string(n);
  m.created_at_ms = 1765843200000 + uint64_t(n) * 1000;
  m.updated_at_ms = m.created_at_ms;
  m.duration_seconds = double(turns) * 5.4;
  m.source = "recording";
  m.engine = "cloud";
  m.summary_engine = "cloud";
  m.status = "ready";
  m.speakers = {{"s1", "You"}, {"s2", "Ana"}, {"s3", "Ben"}};
  for (size_t i = 0; i < turns; ++i) {
    m.turns.push_back({"s" + std::to_string(1 + i % 3), double(i) * 5.4, double(i) * 5.4 + 5,
                       std::string(kPhrases[i % 5]) + " " + kPhrases[(i + 2) % 5]});
  }
  m.tags = {"planning"};
  return m;
}

struct Library {
  fs::path data;
  ManualClock clock;
  StandInMeetingStoreHooks hooks;
  NoSyncFileSystem no_sync;
  std::unique_ptr<MeetingStore> store;
  std::unique_ptr<MeetingStore> syncing_store;

  Library() {
    std::string pattern = (fs::temp_directory_path() / "sondrel-bench-XXXXXX").string();
    data = ::mkdtemp(pattern.data());
    auto paths = [this] {
      std::string home = data.string();
      return Paths([home](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_DATA_HOME") return home;
        return std::nullopt;
      });
    };
    store = std::make_unique<MeetingStore>(MeetingStoreEnvironment{
        .paths = paths(), .files = &no_sync, .clock = &clock, .hooks = &hooks});
    syncing_store = std::make_unique<MeetingStore>(
        MeetingStoreEnvironment{.paths = paths(), .clock = &clock, .hooks = &hooks});
  }
  ~Library() { fs::remove_all(data); }
  fs::path root() { return *store->meetings_root(kUser); }
  void place(const Meeting& m) {
    fs::create_directories(root() / m.id);
    std::ofstream(root() / m.id / "meeting.json") << meeting_to_pretty_json(m);
  }
};

std::map<std::string, double> figures;  // name -> ms per iteration

void list_of(benchmark::State& state, size_t min_turns, size_t max_turns, const char* figure) {
  Library library;
  size_t bytes = 0;
  for (int n = 0; n < 1000; ++n) {
    Meeting m = meeting_with_turns(n, min_turns + size_t(n) * 7919 % (max_turns - min_turns + 1));
    bytes += meeting_to_pretty_json(m).size();
    library.place(m);
  }
  MeetingLibrary commands(*library.store);
  const std::optional<std::string> user = std::string(kUser);
  (void)commands.meetings_list(nullptr, user);  // warm the cache
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto rows = commands.meetings_list(nullptr, user);
    if (!rows || rows->size() != 1000) state.SkipWithError("not 1,000 rows");
    benchmark::DoNotOptimize(rows);
  }
  figures[figure] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      double(state.iterations());
  state.counters["avg_document_kb"] = double(bytes) / 1000 / 1024;
}

void BM_MeetingsList1000Small(benchmark::State& state) { list_of(state, 8, 90, "list_small"); }
// About 660 turns of 5.4 s: one hour.
void BM_MeetingsList1000OneHour(benchmark::State& state) { list_of(state, 660, 670, "list_hour"); }

Meeting three_hour_meeting() { return meeting_with_turns(1, 2000); }

void BM_UpdateThreeHourMeeting(benchmark::State& state) {
  Library library;
  Meeting m = three_hour_meeting();
  library.place(m);
  state.counters["document_kb"] = double(meeting_to_pretty_json(m).size()) / 1024;
  uint64_t i = 0;
  for (auto _ : state) {
    std::string title = "Title " + std::to_string(++i);
    Result<void> done = library.store->update_meeting(nullptr, kUser, m.id,
                                                      [&title](Meeting& x) { x.title = title; });
    if (!done) state.SkipWithError(done.error().message.c_str());
  }
}

void BM_PlainParseAndDump(benchmark::State& state) {
  const std::string text = meeting_to_pretty_json(three_hour_meeting());
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    std::string out = value.dump(2);
    benchmark::DoNotOptimize(out);
  }
}

void BM_UpdateThreeHourMeetingWithSyncs(benchmark::State& state) {
  Library library;
  Meeting m = three_hour_meeting();
  library.place(m);
  uint64_t i = 0;
  for (auto _ : state) {
    std::string title = "Title " + std::to_string(++i);
    Result<void> done = library.syncing_store->update_meeting(
        nullptr, kUser, m.id, [&title](Meeting& x) { x.title = title; });
    if (!done) state.SkipWithError(done.error().message.c_str());
  }
}

BENCHMARK(BM_MeetingsList1000Small)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MeetingsList1000OneHour)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_UpdateThreeHourMeeting)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PlainParseAndDump)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_UpdateThreeHourMeetingWithSyncs)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's CPU time per iteration, for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      cpu_ms[run.benchmark_name()] = run.GetAdjustedCPUTime();
      real_ms[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> cpu_ms, real_ms;
};

}  // namespace
}  // namespace sondrel::meetings

int main(int argc, char** argv) {
  using namespace sondrel::meetings;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto find = [&](std::map<std::string, double>& m, const std::string& prefix) {
    for (auto& [name, value] : m) {
      if (name.rfind(prefix, 0) == 0) return value;
    }
    return 0.0;
  };
  double update = find(reporter.cpu_ms, "BM_UpdateThreeHourMeeting/");
  double plain = find(reporter.cpu_ms, "BM_PlainParseAndDump");
  double synced = find(reporter.real_ms, "BM_UpdateThreeHourMeetingWithSyncs");
  std::printf("meetings_list of 1,000 meetings (2-20 KB): %.2f ms (target < 50 ms)\n",
              find(reporter.real_ms, "BM_MeetingsList1000Small"));
  std::printf("meetings_list of 1,000 one-hour meetings: %.2f ms\n",
              find(reporter.real_ms, "BM_MeetingsList1000OneHour"));
  if (plain > 0) {
    std::printf(
        "update of a 3-hour meeting: %.2f ms CPU, plain parse + dump %.2f ms: %.2fx "
        "(target <= 3x)\n",
        update, plain, update / plain);
  }
  std::printf("the same update with its two syncs: %.2f ms wall (syncs about %.2f ms)\n", synced,
              synced - find(reporter.real_ms, "BM_UpdateThreeHourMeeting/"));
  benchmark::Shutdown();
  return 0;
}
