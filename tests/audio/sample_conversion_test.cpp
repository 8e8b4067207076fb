#include "audio/sample_conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace sondrel::audio {
namespace {

TEST(SampleConversion, FloatSamplesClampAndTruncate) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    int16_t out;
  };
  for (const Case& c : std::vector<Case>{{1.5f, 32767},
                                         {1.0f, 32767},
                                         {-1.0f, -32767},
                                         {-7.0f, -32767},
                                         {0.99999f, 32766},
                                         {0.5f, 16383},
                                         {-0.5f, -16383},
                                         {0.0f, 0},
                                         {std::nanf(""), 0},
                                         {kInf, 0},
                                         {-kInf, 0}}) {
    EXPECT_EQ(float_to_pcm16(sample_to_float(c.in)), c.out) << c.in;
  }
  EXPECT_EQ(sample_to_float(std::nanf("")), 0.0f) << "the level display sees 0 too";
}

TEST(SampleConversion, SignedSamplesComeBackUnchangedExceptTheMostNegative) {
  for (int x = -32768; x <= 32767; ++x) {
    const int16_t in = static_cast<int16_t>(x);
    const int16_t expected = x == -32768 ? -32767 : in;
    ASSERT_EQ(float_to_pcm16(sample_to_float(in)), expected) << x;
  }
  EXPECT_EQ(sample_to_float(int16_t{32767}), 1.0f);
}

TEST(SampleConversion, UnsignedSamplesAreCentredOnTheMiddle) {
  struct Case {
    uint16_t in;
    int16_t out;
  };
  for (const Case& c :
       std::vector<Case>{{0, -32767}, {32767, 0}, {32768, 0}, {65535, 32767}, {49151, 16383}}) {
    EXPECT_EQ(float_to_pcm16(sample_to_float(c.in)), c.out) << c.in;
  }
  EXPECT_EQ(sample_to_float(uint16_t{0}), -1.0f);
  EXPECT_EQ(sample_to_float(uint16_t{65535}), 1.0f);
}

}  // namespace
}  // namespace sondrel::audio
