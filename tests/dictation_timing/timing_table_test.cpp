#include "dictation_timing/timing_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sondrel::dictation_timing {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The words of the line after the six fixed head entries ("[DictationTiming]" to total_ms).
std::vector<std::string> tail_of(const std::string& line) {
  std::vector<std::string> w = words_of(line);
  return {w.begin() + 7, w.end()};
}

std::optional<std::string> value_in(const std::string& line, const std::string& key) {
  for (const std::string& w : words_of(line)) {
    if (w.rfind(key + "=", 0) == 0) return w.substr(key.size() + 1);
  }
  return std::nullopt;
}

struct TimingFixture : ::testing::Test {
  ManualClock clock;
  TimingTable table{clock};
  std::vector<std::string> lines;
  SummarySink sink = [this](std::string line) { lines.push_back(std::move(line)); };
};

TEST_F(TimingFixture, SummaryLineCarriesHeadFieldsAndMarksInOrder) {
  table.start_dictation_timing(7, sink);
  clock.advance(milliseconds(12));
  table.mark_dictation_stage(7, "visual_show_requested");
  table.set_dictation_timing_field(7, "mode", "dictation");
  clock.advance(milliseconds(30));
  table.mark_dictation_stage(7, "release_received");
  table.finish_dictation_timing(7, sink);

  ASSERT_EQ(lines.size(), 1u);
  std::vector<std::string> w = words_of(lines[0]);
  ASSERT_GE(w.size(), 7u);
  EXPECT_EQ(w[0], "[DictationTiming]");
  EXPECT_EQ(w[1], "session=7");
  EXPECT_THAT(w[2], StartsWith("corr="));
  EXPECT_EQ(w[3], "platform=windows");
  EXPECT_EQ(w[4], "warm=false");
  uint64_t wall = std::chrono::duration_cast<milliseconds>(
                      ManualClock::default_system_start().time_since_epoch())
                      .count();
  EXPECT_EQ(w[5], "start_wall_ms=" + std::to_string(wall));
  EXPECT_EQ(w[6], "total_ms=42");
  EXPECT_THAT(tail_of(lines[0]),
              ElementsAre("outcome=unknown", "mode=dictation", "hotkey_received_ms=0",
                          "visual_show_requested_ms=12", "release_received_ms=42"));
}

TEST_F(TimingFixture, CorrelationIdsAreSixteenHexDigitsAndDifferPerRecord) {
  table.start_dictation_timing(1, sink);
  table.start_dictation_timing(2, sink);
  table.finish_dictation_timing(1, sink);
  table.finish_dictation_timing(2, sink);
  ASSERT_EQ(lines.size(), 2u);
  std::string a = *value_in(lines[0], "corr");
  std::string b = *value_in(lines[1], "corr");
  for (const std::string& corr : {a, b}) {
    EXPECT_EQ(corr.size(), 16u);
    EXPECT_EQ(corr.find_first_not_of("0123456789abcdef"), std::string::npos) << corr;
  }
  EXPECT_NE(a, b);
  EXPECT_EQ(format_correlation_id(0xabc), "0000000000000abc");
}

TEST_F(TimingFixture, FirstMarkOfANameWins) {
  table.start_dictation_timing(3, sink);
  clock.advance(milliseconds(10));
  table.mark_dictation_stage(3, "first_frame_captured");
  clock.advance(milliseconds(40));
  table.mark_dictation_stage(3, "first_frame_captured");
  table.finish_dictation_timing(3, sink);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(value_in(lines[0], "first_frame_captured_ms"), "10");
  EXPECT_THAT(tail_of(lines[0]),
              ElementsAre("outcome=unknown", "hotkey_received_ms=0", "first_frame_captured_ms=10"));
}

TEST_F(TimingFixture, FifthRecordEvictsTheOldestAsAbandoned) {
  for (uint64_t s = 1; s <= 4; ++s) table.start_dictation_timing(s, sink);
  table.set_dictation_timing_field(1, "outcome", "ok");
  table.set_dictation_timing_field(1, "mode", "command");
  EXPECT_TRUE(lines.empty());

  table.start_dictation_timing(5, sink);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(value_in(lines[0], "session"), "1");
  // The existing outcome is overwritten in place.
  EXPECT_THAT(tail_of(lines[0]),
              ElementsAre("outcome=abandoned", "mode=command", "hotkey_received_ms=0"));

  // Session 1 is gone; the four newest are still open.
  table.mark_dictation_stage(1, "late");
  table.finish_dictation_timing(1, sink);
  EXPECT_EQ(lines.size(), 1u);
  for (uint64_t s = 2; s <= 5; ++s) table.finish_dictation_timing(s, sink);
  ASSERT_EQ(lines.size(), 5u);
  for (uint64_t s = 2; s <= 5; ++s) {
    EXPECT_EQ(value_in(lines[s - 1], "session"), std::to_string(s));
    EXPECT_EQ(value_in(lines[s - 1], "outcome"), "unknown");
  }
}

TEST_F(TimingFixture, OutcomeStandsWhereItWasFirstSet) {
  table.start_dictation_timing(4, sink);
  table.set_dictation_timing_field(4, "mode", "dictation");
  table.set_dictation_timing_field(4, "outcome", "cancelled");
  table.set_dictation_timing_field(4, "delivery", "paste_text");
  table.set_dictation_timing_field(4, "outcome", "ok");
  table.finish_dictation_timing(4, sink);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], Not(HasSubstr("outcome=unknown")));
  EXPECT_THAT(tail_of(lines[0]), ElementsAre("mode=dictation", "outcome=ok", "delivery=paste_text",
                                             "hotkey_received_ms=0"));
}

TEST_F(TimingFixture, MarksAndFieldsAreBounded) {
  table.start_dictation_timing(9, sink);
  for (int i = 1; i < 100; ++i) table.mark_dictation_stage(9, "m" + std::to_string(i));
  for (int i = 1; i <= 33; ++i) {
    table.set_dictation_timing_field(9, "k" + std::to_string(i), "v");
  }
  table.set_dictation_timing_field(9, "k32", "replaced");
  table.finish_dictation_timing(9, sink);
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  // hotkey_received plus m1..m95 fill the 96 marks.
  EXPECT_EQ(value_in(line, "m95_ms"), "0");
  EXPECT_EQ(value_in(line, "m96_ms"), std::nullopt);
  EXPECT_EQ(value_in(line, "k32"), "replaced");
  EXPECT_EQ(value_in(line, "k33"), std::nullopt);
  size_t fields = 0, marks = 0;
  for (const std::string& w : tail_of(line)) {
    (w.find("_ms=") != std::string::npos ? marks : fields) += 1;
  }
  EXPECT_EQ(marks, kMaxMarks);
  EXPECT_EQ(fields, kMaxFields + 1);  // with the outcome=unknown filler
}

TEST_F(TimingFixture, ClosingTwiceWritesOneLineAndUnknownSessionsAreIgnored) {
  table.start_dictation_timing(2, sink);
  table.mark_dictation_stage(99, "x");
  table.set_dictation_timing_field(99, "k", "v");
  table.finish_dictation_timing(99, sink);
  table.finish_dictation_timing(2, sink);
  table.finish_dictation_timing(2, sink);
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(TimingFixture, CurrentSessionFollowsTheNewestOpenRecord) {
  EXPECT_EQ(table.current_timing_session(), 0u);
  table.start_dictation_timing(5, sink);
  table.start_dictation_timing(6, sink);
  EXPECT_EQ(table.current_timing_session(), 6u);
  table.finish_dictation_timing(5, sink);
  EXPECT_EQ(table.current_timing_session(), 6u);
  table.finish_dictation_timing(6, sink);
  EXPECT_EQ(table.current_timing_session(), 0u);
}

TEST_F(TimingFixture, WarmWhenOpenedWithinFiveMinutesOfAClose) {
  table.start_dictation_timing(1, sink);
  table.finish_dictation_timing(1, sink);
  clock.advance(milliseconds(kWarmWindowMs));
  table.start_dictation_timing(2, sink);
  table.start_dictation_timing(3, sink);
  table.finish_dictation_timing(2, sink);
  table.finish_dictation_timing(3, sink);
  clock.advance(milliseconds(kWarmWindowMs + 1));
  table.start_dictation_timing(4, sink);
  table.finish_dictation_timing(4, sink);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(value_in(lines[0], "warm"), "false");
  EXPECT_EQ(value_in(lines[1], "warm"), "true");
  EXPECT_EQ(value_in(lines[2], "warm"), "true");
  EXPECT_EQ(value_in(lines[3], "warm"), "false");
}

TEST_F(TimingFixture, WallClockBeforeTheEpochCountsAsZero) {
  clock.set(std::chrono::system_clock::time_point(-std::chrono::hours(1)));
  table.start_dictation_timing(1, sink);
  table.finish_dictation_timing(1, sink);
  table.start_dictation_timing(2, sink);
  table.finish_dictation_timing(2, sink);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(value_in(lines[0], "start_wall_ms"), "0");
  // A last close time of 0 never makes a record warm.
  EXPECT_EQ(value_in(lines[1], "warm"), "false");
}

TEST_F(TimingFixture, UiMarksAreSanitisedAndEmptyNamesAddNothing) {
  table.start_dictation_timing(1, sink);
  table.add_ui_dictation_mark(1, " UI Rendered! ");
  table.add_ui_dictation_mark(1, "___");
  table.add_ui_dictation_mark(1, "?!.");
  table.finish_dictation_timing(1, sink);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(tail_of(lines[0]),
              ElementsAre("outcome=unknown", "hotkey_received_ms=0", "ui_rendered_ms=0"));
}

TEST(SanitizeUiMarkName, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  std::string sixty = "_" + std::string(46, 'a') + "_b" + std::string(11, 'c');  // 60 characters
  for (const auto& [in, out] : std::vector<Case>{
           {" UI Rendered ", "ui_rendered"},
           {"ui_show_received", "ui_show_received"},
           {"Stage 2", "stage_2"},
           {"___", ""},
           {"", ""},
           {"caf\u00e9 ok", "caf__ok"},
           {sixty, std::string(46, 'a')},  // cut to 48 before the outer "_" go
       }) {
    EXPECT_EQ(sanitize_ui_mark_name(in), out) << in;
  }
}

TEST(SanitizeFieldValue, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& [in, out] : std::vector<Case>{
           {"a b/c:d", "a_b/c:d"},
           {"", "_"},
           {"Ok-1.2_x", "Ok-1.2_x"},
           {"all committed text was ready at release", "all_committed_text_was_ready_at_release"},
           {std::string(100, 'z'), std::string(64, 'z')},
           {"\u00fc=\u20ac", "___"},
       }) {
    EXPECT_EQ(sanitize_field_value(in), out) << in;
  }
}

}  // namespace
}  // namespace sondrel::dictation_timing
