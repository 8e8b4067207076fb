// One live paragraph near the end of a 3-hour recording: 108,000 level pairs and 10,000 name
// sightings of 8 names, both growing between paragraphs as a recording's do. Timed: the speaker
// attribution with both lists locked plus the turn built into the meeting in memory, with the
// cache the live task keeps and with the plain computation; and beside them the whole
// save_live_paragraph, the store's read and write of the 3-hour "meeting.json" included.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "base/clock.hpp"
#include "meeting_recorder/live/live_paragraphs.hpp"
#include "meetings/meeting_changes.hpp"
#include "meetings/meeting_store.hpp"

namespace sondrel::meeting_recorder {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kUser = "bench-user";
constexpr size_t kLevels = 108'000;  // 3 hours of 100 ms
constexpr size_t kSightings = 10'000;
constexpr size_t kParagraphs = 1'000;  // timed, from 2 h 50 min to 3 h
constexpr size_t kLevelsPerParagraph = 6;

// Stretches of the user and of the other side, and a name about every second.
struct History {
  std::vector<LevelEntry> levels;
  std::vector<NameSighting> sightings;
  History() {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> loud(0.05f, 0.5f), soft(0.0f, 0.05f);
    const char* names[] = {"Ana Lopez", "Ben Okafor", "Cleo Park",  "Dana Smith",
                           "Eli Weiss", "Fay Chen",   "Gus Moreau", "Hana Sato"};
    bool user = true;
    while (levels.size() < kLevels) {
      size_t stretch = 20 + random() % 200;
      for (size_t i = 0; i < stretch && levels.size() < kLevels; ++i) {
        levels.push_back(user ? LevelEntry{loud(random), soft(random)}
                              : LevelEntry{soft(random), loud(random)});
      }
      user = !user;
    }
    for (size_t i = 0; i < kSightings; ++i) {
      const double at = double(i) * (double(kLevels) / 10.0) / double(kSightings);
      sightings.push_back({names[random() % 8], at, random() % 20 == 0});
    }
  }
};

const History& history() {
  static const History h;
  return h;
}

// Shared lists filled up to 2 h 50 min; each paragraph then adds its share of both.
struct GrowingLists {
  LevelHistory levels;
  NameSightings sightings;
  size_t level_count = 0;
  size_t sighting_count = 0;
  GrowingLists() { grow_to(kLevels - kParagraphs * kLevelsPerParagraph); }
  void grow_to(size_t levels_wanted) {
    const History& h = history();
    for (; level_count < levels_wanted; ++level_count) levels.append(h.levels[level_count]);
    const double now = double(level_count) / 10.0;
    while (sighting_count < h.sightings.size() && h.sightings[sighting_count].at_seconds <= now) {
      sightings.append(h.sightings[sighting_count++]);
    }
  }
};

meetings::Meeting three_hour_meeting() {
  meetings::Meeting m;
  m.id = "00000000-0000-4000-8000-000000000001";
  m.title = "Planning";
  m.created_at_ms = 1765843200000;
  m.updated_at_ms = m.created_at_ms;
  m.source = "recording";
  m.engine = "local";
  m.summary_engine = "local";
  m.status = "recording";
  m.speakers = {{"s1", "You"}, {"s2", "Others"}};
  for (size_t i = 0; i < 2000; ++i) {
    m.turns.push_back({i % 2 ? "s2" : "s1", double(i) * 5.4, double(i) * 5.4 + 5,
                       "We went over the roadmap for the next quarter and who takes what."});
  }
  m.duration_seconds = 2000 * 5.4;
  m.auto_title = true;
  return m;
}

std::map<std::string, double> figures;  // microseconds per paragraph

void attribute_and_build(benchmark::State& state, bool cached) {
  GrowingLists lists;
  OwnNamesCache cache;
  meetings::Meeting meeting = three_hour_meeting();
  size_t paragraph = 0;
  auto one = [&] {
    const double now = double(lists.level_count) / 10.0;
    LiveAttribution speaker;
    {
      LockedList<LevelEntry> levels = lists.levels.lock();
      LockedList<NameSighting> sightings = lists.sightings.lock();
      speaker = attribute_live_speaker(levels.items(), sightings.items(), true, now - 5.0, now,
                                       cached ? &cache : nullptr);
    }
    meetings::append_live_paragraph({.text = "And then we shipped it.",
                                     .start = now - 5.0,
                                     .end = now,
                                     .own_voice = speaker.own_voice,
                                     .call_audio = true,
                                     .speaker_name = std::move(speaker.name)})(meeting);
  };
  one();  // the live task's cache has seen the meeting so far
  double total_us = 0;
  for (auto _ : state) {
    if (paragraph == kParagraphs) {
      state.SkipWithError("more paragraphs than the history holds");
      break;
    }
    lists.grow_to(kLevels - (kParagraphs - ++paragraph) * kLevelsPerParagraph);
    auto start = std::chrono::steady_clock::now();
    one();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total_us += seconds * 1e6;
  }
  figures[cached ? "cached" : "plain"] = total_us / double(paragraph);
  state.counters["levels_at_end"] = double(lists.level_count);
  state.counters["sightings_at_end"] = double(lists.sighting_count);
}

void BM_AttributeAndBuildCached(benchmark::State& state) { attribute_and_build(state, true); }
void BM_AttributeAndBuildPlain(benchmark::State& state) { attribute_and_build(state, false); }

// The whole paragraph through the store: a real folder, syncs included.
void BM_SaveLiveParagraph(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "sondrel-bench-XXXXXX").string();
  const fs::path data = ::mkdtemp(pattern.data());
  ManualClock clock;
  meetings::StandInMeetingStoreHooks hooks;
  std::string home = data.string();
  meetings::MeetingStore store({.paths = Paths([home](std::string_view name) {
                                  return name == "XDG_DATA_HOME" ? std::optional<std::string>(home)
                                                                 : std::nullopt;
                                }),
                                .clock = &clock,
                                .hooks = &hooks,
                                .random = {}});
  meetings::Meeting m = three_hour_meeting();
  const fs::path folder = *store.meetings_root(kUser) / m.id;
  fs::create_directories(folder);
  if (!store.write_meeting(folder, m)) state.SkipWithError("no meeting");
  GrowingLists lists;
  auto levels = std::make_shared<LevelHistory>();
  auto sightings = std::make_shared<NameSightings>();
  for (LevelEntry e : lists.levels.copy()) levels->append(e);
  for (NameSighting s : lists.sightings.copy()) sightings->append(std::move(s));
  LiveMeetingContext context{.app = nullptr,
                             .store = &store,
                             .user_id = std::string(kUser),
                             .meeting_id = m.id,
                             .level_history = levels,
                             .name_sightings = sightings,
                             .system_audio = true,
                             .own_names = {}};
  const double now = double(levels->size()) / 10.0;
  save_live_paragraph(context, now - 5.0, now, "Warm-up.");
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) save_live_paragraph(context, now - 5.0, now, "And then we shipped it.");
  figures["save"] =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
      double(state.iterations());
  state.counters["document_kb"] = double(fs::file_size(folder / "meeting.json")) / 1024.0;
  fs::remove_all(data);
}

BENCHMARK(BM_AttributeAndBuildCached)
    ->UseManualTime()
    ->Iterations(kParagraphs)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AttributeAndBuildPlain)
    ->UseManualTime()
    ->Iterations(kParagraphs)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveLiveParagraph)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace sondrel::meeting_recorder

int main(int argc, char** argv) {
  using sondrel::meeting_recorder::figures;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf(
      "one live paragraph at 3 hours (108,000 level pairs, 10,000 sightings of 8 names): "
      "attribution and turn %.1f us with the cache (target < 100 us), %.1f us plain\n",
      figures["cached"], figures["plain"]);
  std::printf("the whole save_live_paragraph with the 3-hour meeting.json written: %.2f ms\n",
              figures["save"] / 1000.0);
  benchmark::Shutdown();
  return 0;
}
