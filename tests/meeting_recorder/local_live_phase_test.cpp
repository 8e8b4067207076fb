// The local live transcript: the recording cut at pauses, quiet pieces skipped, each other piece
// transcribed in order and stored, a failed one kept as a gap.
#include "meeting_recorder/live/local_live_phase.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "live_fixture.hpp"
#include "offline/local_transcription.hpp"

namespace sondrel::meeting_recorder {
namespace {

using testing::chunk_runs;
using testing::LiveMeetingFixture;
using testing::ScriptedTranscriber;
using testing::sent_chunks;
using testing::wav_samples;

struct CutPiece {
  uint64_t first_sample;
  size_t length;
  friend bool operator==(const CutPiece&, const CutPiece&) = default;
};
std::ostream& operator<<(std::ostream& out, const CutPiece& p) {
  return out << "(" << p.first_sample << ", " << p.length << ")";
}

std::vector<CutPiece> cut(const std::vector<Chunk>& chunks) {
  LocalPieceCutter cutter;
  std::vector<CutPiece> pieces;
  for (const Chunk& chunk : chunks) {
    if (auto piece = cutter.add(chunk))
      pieces.push_back({piece->first_sample, piece->samples.size()});
  }
  if (auto piece = cutter.finish()) pieces.push_back({piece->first_sample, piece->samples.size()});
  EXPECT_FALSE(cutter.finish());  // nothing twice
  return pieces;
}

TEST(LocalPieceCutter, CutsAtPausesFromFourSecondsOnAndAtThirty) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int16_t>> runs;  // chunks of 1600 samples
    std::vector<CutPiece> expected;
  };
  const std::vector<Case> cases = {
      {"a pause before 4 s does not cut",
       {{20, 3000}, {10, 0}, {20, 3000}, {5, 0}, {3, 3000}},
       {{0, 88'000}, {88'000, 4'800}}},
      {"the first quiet boundary at 4 s",
       {{35, 3000}, {5, 0}, {2, 3000}},
       {{0, 64'000}, {64'000, 3'200}}},
      {"quiet from 3 s cuts at 4 s",
       {{30, 3000}, {10, 0}, {2, 3000}},
       {{0, 64'000}, {64'000, 3'200}}},
      {"average magnitude 199 is a pause", {{40, 199}}, {{0, 64'000}}},
      {"average magnitude 200 is not", {{301, 200}}, {{0, 480'000}, {480'000, 1'600}}},
      {"continuous speech at 480,000 samples", {{300, 3000}}, {{0, 480'000}}},
      {"a long silence in 4 s pieces",
       {{100, 0}},
       {{0, 64'000}, {64'000, 64'000}, {128'000, 32'000}}},
      {"the rest at the end", {{12, 3000}}, {{0, 19'200}}},
      {"nothing recorded", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(cut(chunk_runs(c.runs)), c.expected) << c.what;
}

TEST(LocalPieceCutter, AHalfSecondIsJudgedOnItsSamplesNotItsChunks) {
  // 4 s of speech whose last 8,000 samples sum to just below or at 1,600,000.
  for (auto [last_sum, cuts] :
       std::vector<std::pair<uint64_t, bool>>{{1'599'999, true}, {1'600'000, false}}) {
    LocalPieceCutter cutter;
    std::optional<LocalPiece> piece;
    for (int i = 0; i < 40 && !piece; ++i) {
      Chunk chunk = testing::tone_chunk(i < 35 ? 5000 : 0);
      if (i == 39) chunk[0] = static_cast<int16_t>(std::min<uint64_t>(last_sum, 32767));
      if (i == 38) {
        uint64_t rest = last_sum - std::min<uint64_t>(last_sum, 32767);
        for (size_t k = 0; rest > 0 && k < chunk.size(); ++k) {
          const uint64_t part = std::min<uint64_t>(rest, 32767);
          chunk[k] = static_cast<int16_t>(k % 2 ? -static_cast<int>(part) : static_cast<int>(part));
          rest -= part;
        }
      }
      piece = cutter.add(chunk);
    }
    EXPECT_EQ(piece.has_value(), cuts) << last_sum;
  }
}

TEST(PieceLoudness, TheGateBetweenSilenceAndSpeech) {
  // 0.003 of full scale is an amplitude of 98.3.
  struct Case {
    int16_t amplitude;
    bool transcribed;
  };
  for (Case c : std::vector<Case>{{0, false}, {98, false}, {99, true}, {3000, true}}) {
    Chunk chunk = testing::tone_chunk(c.amplitude);
    EXPECT_EQ(piece_loudness(chunk) > kSilentPieceLoudness, c.transcribed) << c.amplitude;
    EXPECT_DOUBLE_EQ(piece_loudness(chunk), c.amplitude / 32768.0);
  }
  EXPECT_EQ(piece_loudness({}), 0.0);
}

// Four seconds of speech and the half second of quiet that cuts it.
std::vector<std::pair<int, int16_t>> spoken(int16_t amplitude) { return {{35, amplitude}, {5, 0}}; }

std::vector<Chunk> recording(std::vector<std::vector<std::pair<int, int16_t>>> pieces) {
  std::vector<Chunk> chunks;
  for (auto& piece : pieces) {
    for (Chunk& c : chunk_runs(piece)) chunks.push_back(std::move(c));
  }
  return chunks;
}

void run_phase(LiveMeetingFixture& f, LocalTranscriber& local, const std::vector<Chunk>& chunks) {
  MeetingLiveOutput output(f.context);
  sondrel::testing::run_task(f.runtime, run_local_live_phase(f.runtime, local, &f.store.shell,
                                                             sent_chunks(chunks), output));
}

TEST(LocalLivePhase, TranscribesEachPieceThatIsNotSilentInOrder) {
  LiveMeetingFixture f;
  for (int i = 0; i < 300; ++i) f.context.level_history->append({0.3f, 0.0f});
  ScriptedTranscriber local;
  local.answers = {std::string("  Good morning. "), std::string("Welcome back.")};
  // Speech, 4 s of silence, speech, then 1 s of speech when the recording stops.
  const std::vector<Chunk> chunks =
      recording({spoken(3000), {{40, 0}}, spoken(4000), {{10, 2000}}});
  run_phase(f, local, chunks);

  meetings::Meeting m = f.meeting();
  const std::vector<meetings::Turn> expected = {{"s1", 0.0, 4.0, "Good morning."},
                                                {"s1", 8.0, 12.0, "Welcome back."},
                                                {"s1", 12.0, 13.0, std::nullopt}};
  EXPECT_EQ(m.turns, expected);
  EXPECT_EQ(local.hint_builds, 1);
  EXPECT_EQ(local.hints_sent, std::vector<std::string>(3, "hints"));
  // The engine heard the pieces themselves, as 16 kHz mono 16-bit WAV.
  ASSERT_EQ(local.wavs.size(), 3u);
  const std::vector<std::pair<size_t, size_t>> spans = {{0, 40}, {80, 120}, {120, 130}};
  for (size_t i = 0; i < spans.size(); ++i) {
    std::vector<int16_t> piece;
    for (size_t c = spans[i].first; c < spans[i].second; ++c) {
      piece.insert(piece.end(), chunks[c].begin(), chunks[c].end());
    }
    EXPECT_EQ(wav_samples(local.wavs[i]), piece) << i;
    Result<std::string> expected_wav = offline::encode_wav_pcm16(piece, 16000, 1);
    ASSERT_TRUE(expected_wav);
    EXPECT_EQ(local.wavs[i], *expected_wav) << i;
  }
}

TEST(LocalLivePhase, SoundTagsAloneAddNoTurn) {
  struct Case {
    std::string transcript;
    std::optional<std::string> stored;  // none: no turn
  };
  const std::vector<Case> cases = {
      {"[music]", std::nullopt},
      {" (laughs)\n", std::nullopt},
      {"[BLANK_AUDIO]", std::nullopt},
      {"[music] Welcome back", "[music] Welcome back"},
      {"(coughs) and then", "(coughs) and then"},
      {"[a [b]]", "[a [b]]"},
      {"[x)", "[x)"},
      {"   ", std::nullopt},
      {"Plain words.", "Plain words."},
  };
  for (const Case& c : cases) {
    LiveMeetingFixture f;
    ScriptedTranscriber local;
    local.answers = {c.transcript};
    run_phase(f, local, recording({spoken(3000)}));
    meetings::Meeting m = f.meeting();
    if (c.stored) {
      ASSERT_EQ(m.turns.size(), 1u) << c.transcript;
      EXPECT_EQ(m.turns[0].text, c.stored);
    } else {
      EXPECT_TRUE(m.turns.empty()) << c.transcript;
    }
  }
}

TEST(LocalLivePhase, AFailedPieceIsLoggedAndKeptAsATurnWithoutText) {
  LiveMeetingFixture f;
  for (int i = 0; i < 50; ++i) f.context.level_history->append({0.0f, 0.3f});
  f.context.name_sightings->append({"Dana Smith", 2.0, false});
  ScriptedTranscriber local;
  local.answers = {make_error("Whisper is not loaded."), std::string("Still here.")};
  ScopedLogCapture log;
  run_phase(f, local, recording({spoken(3000), spoken(3000)}));
  meetings::Meeting m = f.meeting();
  // Attributed like any paragraph: the other side's levels, the name on screen.
  const std::vector<meetings::Turn> expected = {{"s3", 0.0, 4.0, std::nullopt},
                                                {"s2", 4.0, 8.0, "Still here."}};
  EXPECT_EQ(m.turns, expected);
  EXPECT_EQ(log.texts(), std::vector<std::string>{
                             "[Meetings] Live transcription failed: Whisper is not loaded."});
}

TEST(LocalLivePhase, AStopBeforeAnyAudioTranscribesNothing) {
  LiveMeetingFixture f;
  ScriptedTranscriber local;
  run_phase(f, local, {});
  EXPECT_TRUE(local.wavs.empty());
  EXPECT_TRUE(f.meeting().turns.empty());
  EXPECT_TRUE(f.store.shell.emitted().empty());
}

}  // namespace
}  // namespace sondrel::meeting_recorder
