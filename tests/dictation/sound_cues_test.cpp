#include "dictation/sound_cues.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace sondrel::dictation {
namespace {

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
int16_t sample_at(const std::vector<uint8_t>& b, size_t index) {
  return static_cast<int16_t>(u16_at(b, 44 + 2 * index));
}

TEST(SoundCues, ImagesHaveTheTableSizesAndHeader) {
  struct Case {
    const char* name;
    uint32_t samples;
    size_t bytes;
    std::vector<uint32_t> tone_starts;
  };
  for (const Case& c : std::vector<Case>{{"start", 1200, 2444, {0}},
                                         {"stop", 1440, 2924, {0}},
                                         {"success", 2400, 4844, {0, 880}}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> wav = build_cue_wav(cue_tones(c.name));
    ASSERT_EQ(wav.size(), c.bytes);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(u32_at(wav, 4), 36 + 2 * c.samples);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32_at(wav, 16), 16u);
    EXPECT_EQ(u16_at(wav, 20), 1);
    EXPECT_EQ(u16_at(wav, 22), 1);
    EXPECT_EQ(u32_at(wav, 24), 16000u);
    EXPECT_EQ(u32_at(wav, 28), 32000u);
    EXPECT_EQ(u16_at(wav, 32), 2);
    EXPECT_EQ(u16_at(wav, 34), 16);
    EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
    EXPECT_EQ(u32_at(wav, 40), 2 * c.samples);

    for (uint32_t i = 0; i < c.samples; ++i) {
      ASSERT_LE(std::abs(sample_at(wav, i)), 7500) << i;
    }
    for (uint32_t start : c.tone_starts) EXPECT_EQ(sample_at(wav, start), 0) << start;
    EXPECT_LE(std::abs(sample_at(wav, c.samples - 1)), 60) << "the fade ends near silence";
  }
}

TEST(SoundCues, StartCueSamplesAreExact) {
  std::vector<uint8_t> wav = build_cue_wav(cue_tones("start"));
  const int16_t expected[] = {0, 1920, 3709, 5248, 6434, 7188, 7461, 7236};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(sample_at(wav, i), expected[i]) << i;
}

TEST(SoundCues, UnknownNamesHaveNoTones) {
  for (const char* name : {"", "Start", "start ", "beep"}) {
    EXPECT_TRUE(cue_tones(name).empty()) << name;
  }
}

}  // namespace
}  // namespace sondrel::dictation

#include "platform/fake/fake_sound_player.hpp"

namespace sondrel::dictation {
namespace {

TEST(PlaySoundCue, HonoursTheSettingAndTheNames) {
  struct Case {
    bool enabled;
    std::vector<const char*> cues;
    size_t plays;  // stop-then-play pairs expected
  };
  for (const Case& c : std::vector<Case>{{true, {"start"}, 1},
                                         {true, {"start", "success"}, 2},
                                         {false, {"start", "stop"}, 0},
                                         {true, {"beep", "Start"}, 0}}) {
    SoundEffectsFlag flag;
    flag.set(c.enabled);
    platform::fake::FakeSoundPlayer player;
    CuePlayer cues(flag, player);
    for (const char* name : c.cues) cues.play_sound_cue(name);
    auto calls = player.calls();
    ASSERT_EQ(calls.size(), 2 * c.plays);
    for (size_t i = 0; i < c.plays; ++i) {
      EXPECT_TRUE(calls[2 * i].stop) << "the previous cue is cut off first";
      EXPECT_FALSE(calls[2 * i + 1].stop);
      EXPECT_EQ(calls[2 * i + 1].wav, build_cue_wav(cue_tones(c.cues[i])));
    }
  }
}

}  // namespace
}  // namespace sondrel::dictation
