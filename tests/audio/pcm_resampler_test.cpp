#include "audio/pcm_resampler.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace sondrel::audio {
namespace {

using Samples = std::vector<int16_t>;

TEST(DownmixToMono, AveragesEachFrameTruncatingTowardZero) {
  struct Case {
    std::string name;
    Samples in;
    uint16_t channels;
    Samples out;
  };
  for (const Case& c : std::vector<Case>{
           {"stereo frames", {100, 200, -1, -2, 32767, 32767}, 2, {150, -1, 32767}},
           {"halves truncate toward zero", {1, 2, -1, -2}, 2, {1, -1}},
           {"short last frame", {1, 3, 5, 7, 9}, 2, {2, 6, 9}},
           {"three channels, short last frame", {3, 3, 4, 7}, 3, {3, 7}},
           {"full scale does not overflow", {-32768, -32768, -32768, -32768}, 4, {-32768}},
           {"empty", {}, 2, {}},
       }) {
    EXPECT_EQ(downmix_to_mono(c.in, c.channels), c.out) << c.name;
  }
}

TEST(ResamplePcm16, FollowsTheCountPositionAndRoundingRules) {
  Samples ramp480(480);
  std::iota(ramp480.begin(), ramp480.end(), int16_t{-240});
  Samples every_third(160);
  for (size_t i = 0; i < every_third.size(); ++i) every_third[i] = ramp480[3 * i];

  struct Case {
    std::string name;
    Samples in;
    uint32_t in_rate;
    uint16_t channels;
    uint32_t out_rate;
    Samples out;
  };
  for (const Case& c : std::vector<Case>{
           {"equal rates give the mono copy", {5, -5, 7}, 16000, 1, 16000, {5, -5, 7}},
           {"equal rates give the downmix", {1, 2, 3, 4}, 48000, 2, 48000, {1, 3}},
           {"equal rates, empty block", {}, 16000, 1, 16000, {}},
           {"channel count 0 is mono", {4, 8}, 16000, 0, 16000, {4, 8}},
           {"output rate 0", {1, 2, 3}, 48000, 1, 0, {}},
           {"input rate 0", {1, 2, 3}, 0, 1, 16000, {}},
           {"empty block, different rates", {}, 48000, 2, 16000, {}},
           {"one sample", {1234}, 48000, 1, 16000, {1234}},
           {"two samples give the first one only", {10, 20}, 48000, 1, 16000, {10}},
           {"48 kHz to 16 kHz takes every third sample", ramp480, 48000, 1, 16000, every_third},
           {"upsampling interpolates, rounds half away from zero, holds the last sample",
            {1, 2, -1, -2},
            8000,
            1,
            16000,
            {1, 2, 2, 1, -1, -2, -2, -2}},
           {"stereo is averaged before resampling", {0, 6, 2, 4, 4, 8}, 16000, 2, 8000, {3}},
       }) {
    EXPECT_EQ(resample_pcm16(c.in, c.in_rate, c.channels, c.out_rate), c.out) << c.name;
  }
}

TEST(ResamplePcm16, InterpolatesBetweenNeighboursAt44100Hz) {
  Samples ramp(441);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(50 * i);
  Samples out = resample_pcm16(ramp, 44100, 1, 16000);
  ASSERT_EQ(out.size(), 160u);
  EXPECT_EQ(out[0], 0);
  // Output 1 lies at input position 2.75625, between 100 and 150.
  EXPECT_EQ(out[1], 138);
  // The last one at 159 * 2.75625 = 438.24375.
  EXPECT_EQ(out[159], 21912);
}

}  // namespace
}  // namespace sondrel::audio
