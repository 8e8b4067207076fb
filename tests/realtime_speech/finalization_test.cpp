#include "realtime_speech/finalization.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/fake/fake_shell.hpp"
#include "speech_test_support.hpp"

namespace sondrel::realtime_speech {
namespace {

using Json = nlohmann::json;

TEST(SnapFinalizeTimeout, NearestAllowedValueTiesToTheLower) {
  struct Case {
    std::optional<int64_t> in;
    int64_t out;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 3000}, {-5, 3000},   {0, 0},       {125, 0},       {126, 250},
      {375, 250},           {750, 500},   {1200, 1000}, {1500, 1000},   {2500, 2000},
      {4000, 3000},         {6500, 5000}, {8000, 8000}, {100000, 8000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snap_finalize_timeout(c.in), c.out) << (c.in ? std::to_string(*c.in) : "absent");
  }
}

TEST(AsrFinalizeTimeoutMs, OnlyANonNegativeWholeNumberIsRead) {
  struct Case {
    std::optional<Json> stored;
    int64_t out;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 3000},
      {Json(0), 0},
      {Json(6500), 5000},
      {Json("2000"), 3000},
      {Json(-5), 3000},
      {Json(2500.5), 3000},
      {Json(true), 3000},
      {Json(nullptr), 3000},
      {Json(uint64_t{18'000'000'000'000'000'000u}), 8000},
  };
  for (const Case& c : cases) {
    shell::fake::FakeSettingsStore store;
    if (c.stored) store.set("asrFinalizeTimeoutMs", *c.stored);
    EXPECT_EQ(asr_finalize_timeout_ms(&store), c.out) << (c.stored ? c.stored->dump() : "absent");
  }
  EXPECT_EQ(asr_finalize_timeout_ms(nullptr), 3000) << "no store";
}

TEST(NormalizeCommitText, CaseAndWhiteSpaceRunsDoNotCountButPunctuationDoes) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"Hello world", "  hello \t WORLD\n", true},
      {"Hello world", "Hello world.", false},
      {"ÀÉ ß", "àé\u3000ß", true},
      {"one two", "onetwo", false},
      {"", " \t ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_commit_text(c.a) == normalize_commit_text(c.b), c.same)
        << "\"" << c.a << "\" vs \"" << c.b << "\"";
  }
  EXPECT_EQ(normalize_commit_text("  Hello \t WORLD "), "hello world");
}

class FinalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.connect_to("https://api.example", "wss://speech.example");
    s.timing->start_dictation_timing(9, [](std::string) {});
  }
  speech_testing::SpeechHarness s;
};

TEST_F(FinalizationTest, PasteReadyOnceRaisesTheMarkAndResetsTheStream) {
  std::atomic<bool> paste_ready{false};
  mark_session_paste_ready(*s.context, 9, paste_ready, kReasonSocketClosed);
  mark_session_paste_ready(*s.context, 9, paste_ready, kReasonFinalizeTimeout);
  EXPECT_TRUE(paste_ready);
  EXPECT_EQ(s.dictation.finalized.load(), 9u);
  EXPECT_EQ(s.payloads("stream-reset"), std::vector<std::string>{R"({"session_id":9})"});
  EXPECT_EQ(s.dev_log(), std::vector<std::string>{
                             "[ElevenLabs] Marking session paste-ready (socket closed); socket "
                             "cleanup may continue in background."});
  std::string summary;
  s.timing->finish_dictation_timing(9, [&](std::string line) { summary = line; });
  EXPECT_NE(summary.find("asr_complete_reason=socket_closed"), std::string::npos) << summary;
}

TEST_F(FinalizationTest, CloseFallbackCommitsTheLatestPartialOnce) {
  PartialState partial;
  partial.latest_partial = "almost there";
  partial.commit_count = 2;
  fallback_commit_on_close(*s.context, 9, partial);
  fallback_commit_on_close(*s.context, 9, partial);
  EXPECT_FALSE(partial.open);
  EXPECT_EQ(partial.commit_count, 3u);
  EXPECT_EQ(s.dictation.segments_of(9), std::vector<std::string>{"almost there"});
  EXPECT_EQ(s.payloads("asr-transcript"),
            std::vector<std::string>{
                R"({"session_id":9,"utterance_id":2,"text":"almost there","is_final":true})"});

  PartialState without_partial;
  fallback_commit_on_close(*s.context, 10, without_partial);
  EXPECT_FALSE(without_partial.open) << "later partials and commits are ignored";
  EXPECT_EQ(without_partial.commit_count, 0u);
  EXPECT_TRUE(s.dictation.segments_of(10).empty());
}

TEST_F(FinalizationTest, BlankFallbackTextAddsNothing) {
  fallback_commit_partial(*s.context, 9, 0, " \t ", "close/error");
  EXPECT_TRUE(s.dictation.segments_of(9).empty());
  EXPECT_TRUE(s.payloads("asr-transcript").empty());
}

}  // namespace
}  // namespace sondrel::realtime_speech
