// Live paragraphs: who spoke them, the user's own on-screen names, and the turns they become.
#include "meeting_recorder/live/live_paragraphs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "base/log.hpp"
#include "live_fixture.hpp"
#include "meetings/meeting_changes.hpp"
#include "meetings/store_fixture.hpp"

namespace sondrel::meeting_recorder {
namespace {

using meetings::testing::kUserId;
using meetings::testing::StoreFixture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// `n` entries of (mic, system).
std::vector<LevelEntry> levels_of(size_t n, float mic, float system) {
  return std::vector<LevelEntry>(n, LevelEntry{mic, system});
}

std::vector<NameSighting> sightings_of(std::string name, std::vector<double> times,
                                       bool is_self = false) {
  std::vector<NameSighting> out;
  for (double at : times) out.push_back({name, at, is_self});
  return out;
}

std::vector<NameSighting> joined(std::vector<std::vector<NameSighting>> parts) {
  std::vector<NameSighting> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(LevelRange, ClampsTimesBeforeTheyBecomeIndexes) {
  struct Case {
    double from, to;
    size_t length;
    size_t first, last;
    bool whole;
  };
  const std::vector<Case> cases = {
      {1.0, 2.0, 100, 10, 20, true},       {0.5, 1.5, 100, 5, 15, true},
      {-0.3, 0.7, 100, 0, 7, true},  // below 0 clamped
      {5.0, 20.0, 100, 50, 100, false},    {12.0, 13.0, 100, 100, 100, false},
      {kNaN, 1.0, 100, 0, 0, true},        {0.0, kNaN, 100, 0, 0, true},
      {0.0, kInf, 100, 0, 0, true},        {-kInf, 1.0, 100, 0, 0, true},
      {1e308, 1e308, 100, 0, 0, true},  // times ten is no longer finite
      {-1e300, 1e300, 100, 0, 100, false}, {1e300, 2e300, 100, 100, 100, false},
      {0.0, 1.0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    LevelRange r = level_range(c.from, c.to, c.length);
    EXPECT_EQ(r.first, c.first) << c.from << " " << c.to;
    EXPECT_EQ(r.last, c.last) << c.from << " " << c.to;
    EXPECT_EQ(r.whole, c.whole) << c.from << " " << c.to;
  }
}

TEST(FindOwnNames, NeedsThreeSightingsAndSevenTenthsOfThemOwn) {
  // 20 s of history: the microphone is louder in its first 10 s only.
  std::vector<LevelEntry> levels = levels_of(100, 0.5f, 0.1f);
  std::vector<LevelEntry> quiet = levels_of(100, 0.1f, 0.5f);
  levels.insert(levels.end(), quiet.begin(), quiet.end());
  auto own_at = [](int n) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) t.push_back(1.0 + i * 0.5);  // within the first 10 s
    return t;
  };
  auto others_at = [](int n) {
    std::vector<double> t;
    for (int i = 0; i < n; ++i) t.push_back(12.0 + i * 0.5);
    return t;
  };
  struct Case {
    const char* what;
    int own, others;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"3 of 3", 3, 0, true},   {"3 of 4", 3, 1, true},  {"4 of 5", 4, 1, true},
      {"5 of 7", 5, 2, true},   {"7 of 10", 7, 3, true}, {"2 of 3", 2, 1, false},
      {"6 of 10", 6, 4, false}, {"2 of 2", 2, 0, false}, {"0 of 5", 0, 5, false},
  };
  for (const Case& c : cases) {
    std::vector<NameSighting> sightings =
        joined({sightings_of("Dana", own_at(c.own)), sightings_of("Dana", others_at(c.others)),
                sightings_of("Lee", others_at(4))});
    std::set<std::string> own = find_own_names(sightings, levels);
    EXPECT_EQ(own.contains("Dana"), c.expected) << c.what;
    EXPECT_FALSE(own.contains("Lee")) << c.what;
    OwnNamesCache cache;
    EXPECT_EQ(find_own_names(sightings, levels, &cache), own) << c.what;
  }
}

TEST(FindOwnNames, MarkedSightingsCountAsOwnWhateverTheLevels) {
  std::vector<LevelEntry> levels = levels_of(100, 0.0f, 0.5f);
  std::vector<NameSighting> sightings =
      joined({sightings_of("Me", {1, 2}, true), sightings_of("Me", {3}, false)});
  EXPECT_FALSE(find_own_names(sightings, levels).contains("Me"));  // 2 of 3
  sightings.push_back({"Me", 4, true});
  EXPECT_TRUE(find_own_names(sightings, levels).contains("Me"));  // 3 of 4
}

TEST(FindOwnNames, JudgesASightingOnTheSecondAroundIt) {
  struct Case {
    double at;
    size_t loud_entry;
    bool own;
  };
  // A sighting at 1.0 s is judged on entries 5 to 14, one at 0.2 s on entries 0 to 6.
  const std::vector<Case> cases = {{1.0, 4, false},  {1.0, 5, true},  {1.0, 14, true},
                                   {1.0, 15, false}, {0.2, 0, true},  {0.2, 6, true},
                                   {0.2, 7, false},  {9.8, 97, true}, {9.8, 92, false}};
  for (const Case& c : cases) {
    std::vector<LevelEntry> levels = levels_of(100, 0.0f, 0.1f);
    levels[c.loud_entry].mic = 10.0f;
    std::vector<NameSighting> sightings = sightings_of("Dana", {c.at, c.at, c.at});
    EXPECT_EQ(find_own_names(sightings, levels).contains("Dana"), c.own)
        << c.at << " loud at " << c.loud_entry;
  }
}

TEST(WithoutOwnNames, KeepsTheOthersInOrder) {
  std::vector<NameSighting> sightings = {
      {"Ann", 1, false}, {"Me", 2, true}, {"Bob", 3, false}, {"Ann", 4, false}, {"me", 5, false}};
  std::vector<NameSighting> rest = without_own_names(sightings, {"Me"});
  ASSERT_EQ(rest.size(), 4u);
  EXPECT_EQ(rest[0], sightings[0]);
  EXPECT_EQ(rest[1], sightings[2]);
  EXPECT_EQ(rest[2], sightings[3]);
  EXPECT_EQ(rest[3], sightings[4]);  // compared byte for byte
}

TEST(AttributeLiveSpeaker, LevelsFirstThenTheNamesOnScreen) {
  // 10 s: the user louder in 0-5 s, the other side in 5-10 s, equal in 10-12 s.
  std::vector<LevelEntry> levels = levels_of(50, 0.4f, 0.1f);
  for (LevelEntry e : levels_of(50, 0.1f, 0.4f)) levels.push_back(e);
  for (LevelEntry e : levels_of(20, 0.25f, 0.25f)) levels.push_back(e);
  const std::vector<NameSighting> dana = sightings_of("Dana Smith", {6.0, 6.5, 7.0});
  // Dana's own tile: 10 sightings, 7 while the user spoke.
  const std::vector<NameSighting> dana_is_me =
      joined({sightings_of("Dana Smith", {1, 1.5, 2, 2.5, 3, 3.5, 4}), dana});
  const std::vector<NameSighting> dana_not_me =
      joined({sightings_of("Dana Smith", {1, 1.5, 2, 2.5, 3, 3.5}), dana,
              sightings_of("Dana Smith", {8})});
  struct Case {
    const char* what;
    bool system_audio;
    std::vector<NameSighting> sightings;
    double start, end;
    LiveAttribution expected;
  };
  const std::vector<Case> cases = {
      {"no system audio", false, dana, 6.0, 7.0, {false, std::nullopt}},
      {"no system audio, user louder", false, dana, 1.0, 2.0, {false, std::nullopt}},
      {"user louder", true, dana, 1.0, 2.0, {true, std::nullopt}},
      {"others louder, named", true, dana, 6.0, 7.0, {false, "Dana Smith"}},
      {"others louder, nobody on screen", true, {}, 6.0, 7.0, {false, std::nullopt}},
      {"equal sums", true, sightings_of("Lee", {10.5}), 10.2, 11.0, {false, "Lee"}},
      {"after the history", true, {}, 20.0, 21.0, {false, std::nullopt}},
      {"after the history, named", true, sightings_of("Lee", {20.2}), 20.0, 21.0, {false, "Lee"}},
      {"own name never names others", true, dana_is_me, 6.0, 7.0, {false, std::nullopt}},
      {"6 of 10 still names", true, dana_not_me, 6.0, 7.0, {false, "Dana Smith"}},
      {"start not a number", true, {}, kNaN, 2.0, {false, std::nullopt}},
      {"huge negative start", true, {}, -1e300, 4.0, {true, std::nullopt}},
      {"infinite end", true, dana, 6.0, kInf, {false, "Dana Smith"}},
  };
  for (const Case& c : cases) {
    LiveAttribution plain =
        attribute_live_speaker(levels, c.sightings, c.system_audio, c.start, c.end);
    EXPECT_EQ(plain, c.expected) << c.what;
    OwnNamesCache cache;
    EXPECT_EQ(attribute_live_speaker(levels, c.sightings, c.system_audio, c.start, c.end, &cache),
              c.expected)
        << c.what << " (cached)";
  }
}

// The cache against the plain computation, on histories that grow between paragraphs as a
// recording's do: sightings near the clock, some marked, a few far from it or not a number.
TEST(AttributeLiveSpeaker, TheCacheGivesThePlainAnswerOnGrowingHistories) {
  const std::vector<std::string> names = {"Ann", "Bob", "Cy", "Dee", "Eve"};
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    auto uniform = [&](double lo, double hi) {
      return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    std::vector<LevelEntry> levels;
    std::vector<NameSighting> sightings;
    OwnNamesCache cache;
    size_t compared_names = 0;
    for (int step = 0; step < 150; ++step) {
      // The user speaks in some stretches, the other side in others.
      const bool user = uniform(0, 1) < 0.5;
      const int entries = static_cast<int>(uniform(1, 40));
      for (int i = 0; i < entries; ++i) {
        const float loud = static_cast<float>(uniform(0.05, 0.6));
        const float soft = static_cast<float>(uniform(0.0, 0.1));
        levels.push_back(user ? LevelEntry{loud, soft} : LevelEntry{soft, loud});
      }
      const double now = static_cast<double>(levels.size()) / 10.0;
      const int seen = static_cast<int>(uniform(0, 4));
      for (int i = 0; i < seen; ++i) {
        const double kind = uniform(0, 1);
        double at = now - uniform(0, 0.3);
        if (kind < 0.05) at = uniform(0, now + 30);
        if (kind > 0.98) at = kNaN;
        sightings.push_back({names[static_cast<size_t>(uniform(0, 5))], at, uniform(0, 1) < 0.1});
      }
      const std::set<std::string> own = find_own_names(sightings, levels);
      ASSERT_EQ(find_own_names(sightings, levels, &cache), own) << seed << " " << step;
      const double start = uniform(-1, now + 2);
      const double end = start + uniform(-0.5, 8);
      const bool system_audio = uniform(0, 1) < 0.9;
      LiveAttribution plain = attribute_live_speaker(levels, sightings, system_audio, start, end);
      if (plain.name) ++compared_names;
      ASSERT_EQ(attribute_live_speaker(levels, sightings, system_audio, start, end, &cache), plain)
          << seed << " " << step;
    }
    EXPECT_GT(compared_names, 0u) << seed;  // the name path was exercised
  }
  // Other lists, shorter than those seen: the cache starts afresh.
  OwnNamesCache cache;
  std::vector<LevelEntry> loud = levels_of(100, 0.5f, 0.1f);
  std::vector<NameSighting> me = sightings_of("Me", {1, 2, 3, 4});
  EXPECT_EQ(find_own_names(me, loud, &cache), std::set<std::string>{"Me"});
  std::vector<LevelEntry> soft = levels_of(50, 0.1f, 0.5f);
  std::vector<NameSighting> fewer = sightings_of("Me", {1, 2, 3});
  EXPECT_EQ(find_own_names(fewer, soft, &cache), find_own_names(fewer, soft));
}

TEST(NamedTurnSpan, OnlySpeakersWithANameOfTheirOwn) {
  const std::vector<meetings::Speaker> speakers = {
      {"s1", "You"},        {"s2", "Others"}, {"s3", "Dana"},
      {"s4", std::nullopt}, {"s5", "you"},    {"s3", "Later"},
  };
  struct Case {
    std::string speaker_id;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {{"s1", std::nullopt}, {"s2", std::nullopt},
                                   {"s3", "Dana"},       {"s4", std::nullopt},
                                   {"s5", "you"},        {"s9", std::nullopt}};
  for (const Case& c : cases) {
    meetings::Turn turn{.speaker_id = c.speaker_id, .start = 1.5, .end = 4.0, .text = "Hi"};
    std::optional<screen_hints::NameSpan> span = named_turn_span(speakers, turn);
    ASSERT_EQ(span.has_value(), c.name.has_value()) << c.speaker_id;
    if (span) {
      EXPECT_EQ(*span, (screen_hints::NameSpan{.start = 1.5, .end = 4.0, .name = *c.name}));
    }
  }
}

// A recording meeting with "You" and "Others", its context over shared lists.
struct LiveFixture : testing::LiveMeetingFixture {
  using LiveMeetingFixture::LiveMeetingFixture;
  void levels(size_t n, float mic, float system) {
    for (size_t i = 0; i < n; ++i) context.level_history->append({mic, system});
  }
  void sighting(std::string name, double at, bool is_self = false) {
    context.name_sightings->append({std::move(name), at, is_self});
  }
  std::vector<std::string> partials() {
    std::vector<std::string> out;
    for (const auto& e : store.shell.emitted(kLivePartialEvent)) {
      EXPECT_FALSE(e.target);
      out.push_back(e.payload);
    }
    return out;
  }
};

TEST(SaveLiveParagraph, StoresTurnsOfTheAttributedSpeaker) {
  LiveFixture f;
  f.levels(50, 0.4f, 0.1f);  // 0-5 s the user
  f.levels(50, 0.1f, 0.4f);  // 5-10 s the other side
  f.sighting("Dana Smith", 8.0);
  f.sighting("Dana Smith", 8.5);
  struct Case {
    double start, end;
    std::optional<std::string> text;
    meetings::Turn expected;
  };
  const std::vector<Case> cases = {
      {1.0, 3.0, "  Hello there.\n", {"s1", 1.0, 3.0, "Hello there."}},
      {5.5, 6.5, "Hi.", {"s2", 5.5, 6.5, "Hi."}},
      {7.5, 8.5, "\u00a0Dana here.\u3000", {"s3", 7.5, 8.5, "Dana here."}},
      {7.6, 8.4, std::nullopt, {"s3", 7.6, 8.4, std::nullopt}},  // a piece without text
      {9.6, 9.5, "Backwards.", {"s2", 9.6, 9.6, "Backwards."}},  // end raised to start
  };
  std::vector<meetings::Turn> expected;
  for (const Case& c : cases) {
    save_live_paragraph(f.context, c.start, c.end, c.text);
    expected.push_back(c.expected);
  }
  meetings::Meeting m = f.meeting();
  EXPECT_EQ(m.turns, expected);
  ASSERT_EQ(m.speakers.size(), 3u);
  EXPECT_EQ(m.speakers[2], (meetings::Speaker{"s3", "Dana Smith"}));
  // The duration follows the given ends, not the raised one.
  EXPECT_EQ(m.duration_seconds, 9.5);
  const std::string cleared = R"({"meetingId":")" + f.meeting_id + R"(","text":""})";
  EXPECT_EQ(f.partials(), std::vector<std::string>(cases.size(), cleared));
}

TEST(SaveLiveParagraph, WhiteSpaceAloneStoresAndSendsNothing) {
  LiveFixture f;
  f.levels(20, 0.4f, 0.1f);
  save_live_paragraph(f.context, 0.0, 1.0, " \n\t\u2003 ");
  save_live_paragraph(f.context, 0.0, 1.0, "");
  EXPECT_TRUE(f.meeting().turns.empty());
  EXPECT_TRUE(f.store.shell.emitted().empty());
}

TEST(SaveLiveParagraph, WithoutSystemAudioEveryParagraphIsTheMicrophones) {
  LiveFixture f(false);
  f.levels(50, 0.0f, 0.9f);
  f.sighting("Dana", 1.0);
  save_live_paragraph(f.context, 0.5, 1.5, "One.");
  save_live_paragraph(f.context, 6.0, 7.0, "Two.");
  meetings::Meeting m = f.meeting();
  ASSERT_EQ(m.turns.size(), 2u);
  EXPECT_EQ(m.turns[0].speaker_id, "s1");
  EXPECT_EQ(m.turns[1].speaker_id, "s1");
  EXPECT_EQ(m.speakers.size(), 1u);
}

TEST(SaveLiveParagraph, ANameInAnotherCaseReusesItsSpeaker) {
  LiveFixture f;
  f.levels(50, 0.1f, 0.4f);
  f.sighting("Dana Smith", 1.0);
  save_live_paragraph(f.context, 0.5, 1.5, "One.");
  f.sighting("DANA SMITH", 3.0);
  save_live_paragraph(f.context, 2.5, 3.5, "Two.");
  meetings::Meeting m = f.meeting();
  ASSERT_EQ(m.turns.size(), 2u);
  EXPECT_EQ(m.turns[0].speaker_id, "s3");
  EXPECT_EQ(m.turns[1].speaker_id, "s3");
  EXPECT_EQ(m.speakers.size(), 3u);
}

TEST(SaveLiveParagraph, AFailedUpdateIsLoggedAndTheLineStillCleared) {
  LiveFixture f;
  f.context.meeting_id = meetings::testing::meeting_id(77);  // not stored
  ScopedLogCapture log;
  save_live_paragraph(f.context, 0.0, 1.0, "Lost.");
  std::vector<std::string> lines = log.texts();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[Meetings] Couldn't save a live paragraph: Unknown meeting.");
  EXPECT_EQ(f.partials(), std::vector<std::string>{R"({"meetingId":")" + f.context.meeting_id +
                                                   R"(","text":""})"});
  EXPECT_TRUE(f.meeting().turns.empty());
}

TEST(LiveMeetingOutput, PartialsAndNotices) {
  LiveFixture f;
  MeetingLiveOutput output(f.context);
  output.emit_live_partial("Hel\"lo");
  output.set_meeting_notice("Live transcript paused.");
  EXPECT_EQ(f.partials(), std::vector<std::string>{R"({"meetingId":")" + f.meeting_id +
                                                   R"(","text":"Hel\"lo"})"});
  EXPECT_EQ(f.meeting().status_message, "Live transcript paused.");
  f.context.meeting_id = meetings::testing::meeting_id(78);
  ScopedLogCapture log;
  output.set_meeting_notice("Nobody hears this.");
  EXPECT_TRUE(log.texts().empty());
}

}  // namespace
}  // namespace sondrel::meeting_recorder
