#include "meeting_audio/levelling.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "meeting_audio/audio_helpers.hpp"
#include "meeting_audio/wav_file.hpp"

namespace sondrel::meeting_audio {
namespace {

using namespace testing;
using meetings::testing::square16;

TEST(SlidingMaxEnvelope, TakesTheLargestLevelFiveBlocksEitherSide) {
  struct Case {
    std::vector<float> levels;
    std::vector<float> envelope;
  };
  std::vector<float> spike(13, 0.0f);
  spike[6] = 0.3f;
  std::vector<float> spread(13, 0.3f);
  spread[0] = 0.0f;
  spread[12] = 0.0f;
  const Case cases[] = {
      {{}, {}},
      {{0.2f}, {0.2f}},
      {spike, spread},
      {{0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.0f}},
  };
  for (const Case& c : cases) EXPECT_EQ(sliding_max_envelope(c.levels), c.envelope);
}

// Speech at `level` with short gaps of low noise, so that the noise floor stays below it.
std::vector<float> speaker(size_t blocks, float level) {
  std::vector<float> levels(blocks, level);
  for (size_t i = 9; i < blocks; i += 10) levels[i] = 0.001f;
  return levels;
}

TEST(LevelGains, SilenceKeepsGainOne) {
  for (const std::vector<float>& levels :
       {std::vector<float>(50, 0.0f), std::vector<float>(50, 0.003f), speaker(50, 0.0039f),
        std::vector<float>{}}) {
    for (float g : level_gains(levels).gains) EXPECT_EQ(g, 1.0f);
  }
}

TEST(LevelGains, AnEvenToneWithoutPausesIsNoSpeech) {
  // Its own level makes its noise floor: 2.5 × 0.05 is above it.
  for (float g : level_gains(std::vector<float>(100, 0.05f)).gains) EXPECT_EQ(g, 1.0f);
}

TEST(LevelGains, RaisesAQuietSpeakerByAFifthOfTheWayEachBlock) {
  // A loud speaker (0.5, lowered to the 0.3 clamp) then a quiet one (0.01, raised towards 10).
  std::vector<float> levels = speaker(200, 0.5f);
  for (size_t i = 50; i < 200; ++i) levels[i] = i % 10 == 9 ? 0.001f : 0.01f;
  const LevelGains plan = level_gains(levels);
  // The last loud block (48) leaves the envelope after block 53.
  for (size_t i = 0; i < 54; ++i) EXPECT_FLOAT_EQ(plan.gains[i], 0.3f) << i;
  for (size_t i = 54; i < 200; ++i) {
    const float before = plan.gains[i - 1];
    EXPECT_FLOAT_EQ(plan.gains[i], before + 0.2f * (10.0f - before)) << i;
  }
  EXPECT_NEAR(plan.gains[199], 10.0f, 0.001f);
}

TEST(LevelGains, LowersALoudSpeakerAtOnce) {
  std::vector<float> levels = speaker(100, 0.01f);
  for (size_t i = 60; i < 100; ++i) levels[i] = 0.5f;
  const LevelGains plan = level_gains(levels);
  for (size_t i = 0; i < 55; ++i) EXPECT_FLOAT_EQ(plan.gains[i], 10.0f) << i;
  // The envelope sees the loud blocks five blocks early, and the gain follows in one step.
  for (size_t i = 55; i < 100; ++i) EXPECT_FLOAT_EQ(plan.gains[i], 0.3f) << i;
}

TEST(LevelGains, ClampsTheTargetAndHoldsThroughLoudNoise) {
  // 0.005 would want 20: at most 12.
  for (float g : level_gains(speaker(40, 0.005f)).gains) EXPECT_FLOAT_EQ(g, 12.0f);
  // Loud but even (no speech by the floor): the gain may fall to its target, never rise.
  std::vector<float> levels = speaker(40, 0.02f);
  for (size_t i = 40; i < 140; ++i) levels.push_back(0.05f);
  const LevelGains plan = level_gains(levels);
  EXPECT_FLOAT_EQ(plan.gains[30], 5.0f);
  for (size_t i = 80; i < 140; ++i) EXPECT_FLOAT_EQ(plan.gains[i], 2.0f) << i;
}

TEST(GainAtSample, InterpolatesBetweenBlockCentres) {
  const std::vector<float> gains = {1.0f, 2.0f, 3.0f};
  struct Case {
    uint64_t index;
    float gain;
  };
  const Case cases[] = {{0, 1.0f},    {799, 1.0f},  {800, 1.0f},  {1600, 1.5f}, {2400, 2.0f},
                        {3200, 2.5f}, {4000, 3.0f}, {4799, 3.0f}, {9999, 3.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(gain_at_sample(gains, c.index), c.gain) << c.index;
  EXPECT_FLOAT_EQ(gain_at_sample(std::vector<float>{4.0f}, 5000), 4.0f);
}

TEST(SoftClip, BendsPeaksAboveNineTenthsTowardsFullScale) {
  struct Case {
    float in;
    double out;
  };
  const Case cases[] = {
      {0.5f, 0.5},
      {0.9f, 0.9},
      {-0.9f, -0.9},
      {1.2f, 0.9 + 0.1 * std::tanh(3.0)},
      {-1.2f, -(0.9 + 0.1 * std::tanh(3.0))},
      {12.0f, 1.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(soft_clip(c.in), c.out, 2e-6) << c.in;
  EXPECT_LT(soft_clip(1.2f), 1.0f);
}

std::vector<int16_t> read_samples(const fs::path& path) {
  Result<WavReader> reader = WavReader::open(platform::posix_file_system(), path);
  EXPECT_TRUE(reader);
  std::vector<int16_t> out;
  while (reader) {
    std::optional<int16_t> s = reader->next();
    if (!s) break;
    out.push_back(*s);
  }
  return out;
}

TEST(LevelMeetingWav, BringsQuietAndLoudSpeechToTheTargetLevel) {
  TempFolder dir;
  std::vector<int16_t> in = speech(5, 328);      // 0.01
  std::vector<int16_t> loud = speech(5, 16384);  // 0.5
  in.insert(in.end(), loud.begin(), loud.end());
  write_bytes(dir.path / "in.wav", mono16_wav(in));
  ASSERT_TRUE(
      level_meeting_wav(platform::posix_file_system(), dir.path / "in.wav", dir.path / "out.wav"));
  const std::vector<int16_t> out = read_samples(dir.path / "out.wav");
  ASSERT_EQ(out.size(), in.size());
  // Quiet: × 10 from the start; loud: × 0.3. Each away from the change between them.
  EXPECT_NEAR(rms(out, 0, 14400), 0.1, 0.002);
  EXPECT_NEAR(rms(out, 3 * 16000, 3 * 16000 + 14400), 0.1, 0.002);
  EXPECT_NEAR(rms(out, 7 * 16000, 7 * 16000 + 14400), 0.15, 0.002);
}

TEST(LevelMeetingWav, KeepsSilenceAndLevelsAnEmptyWav) {
  TempFolder dir;
  const std::vector<int16_t> faint = square16(16000, 50);
  for (const std::vector<int16_t>& in : {faint, std::vector<int16_t>{}}) {
    write_bytes(dir.path / "in.wav", mono16_wav(in));
    ASSERT_TRUE(level_meeting_wav(platform::posix_file_system(), dir.path / "in.wav",
                                  dir.path / "out.wav"));
    // Gain 1: only the scale of 32767 against 32768 changes a sample, by at most one step.
    const std::vector<int16_t> out = read_samples(dir.path / "out.wav");
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) EXPECT_LE(std::abs(out[i] - in[i]), 1) << i;
  }
}

TEST(LevelMeetingWav, RefusesWhatIsNotMono16Bit) {
  TempFolder dir;
  for (const std::string& bytes :
       {wav_bytes(16000, 2, 16, std::string(64, '\0')), wav_bytes(16000, 1, 8, "abcd")}) {
    write_bytes(dir.path / "in.wav", bytes);
    Result<void> levelled =
        level_meeting_wav(platform::posix_file_system(), dir.path / "in.wav", dir.path / "o.wav");
    ASSERT_FALSE(levelled);
    EXPECT_EQ(levelled.error().message, kUnexpectedWavFormat);
  }
}

}  // namespace
}  // namespace sondrel::meeting_audio
