#include "meeting_audio/upsampler.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "meeting_audio/audio_helpers.hpp"

namespace sondrel::meeting_audio {
namespace {

using namespace testing;

std::vector<int16_t> upsample_file(const fs::path& path) {
  Result<WavReader> reader = WavReader::open(platform::posix_file_system(), path);
  EXPECT_TRUE(reader);
  if (!reader) return {};
  UpsampledWavSource source(*reader);
  std::vector<int16_t> out;
  while (std::optional<int16_t> s = source.next()) out.push_back(*s);
  // Once ended, it stays ended.
  EXPECT_FALSE(source.next());
  EXPECT_FALSE(source.next());
  return out;
}

std::vector<int16_t> upsample(const std::vector<int16_t>& samples) {
  TempFolder dir;
  write_bytes(dir.path / "in.wav", mono16_wav(samples));
  return upsample_file(dir.path / "in.wav");
}

TEST(UpsampledWavSource, GivesThreeSamplesForEachInputAndTheFlushingZeros) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{1600}, size_t{4097}}) {
    const std::vector<int16_t> out = upsample(tone(n, 16000, 440, 0.5));
    EXPECT_EQ(out.size(), 3 * (n + 8)) << n;
  }
  // An empty WAV becomes 24 samples of silence.
  EXPECT_EQ(upsample({}), std::vector<int16_t>(24, 0));
}

TEST(UpsampledWavSource, DelaysAnImpulseBy23AndAHalfSamples) {
  std::vector<int16_t> impulse(40, 0);
  impulse[0] = 20000;
  const std::vector<int16_t> out = upsample(impulse);
  ASSERT_EQ(out.size(), 3u * 48);
  const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
  EXPECT_TRUE(peak == 23 || peak == 24) << peak;
  EXPECT_NEAR(out[23], out[24], 1);
  for (int i = 0; i < 24; ++i) EXPECT_NEAR(out[23 - i], out[24 + i], 1) << i;
  for (size_t i = 48; i < out.size(); ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST(BuildUpsampleFilter, MatchesTheWindowedSincInDoublePrecision) {
  const UpsampleFilter& filter = build_upsample_filter();
  EXPECT_EQ(&filter, &build_upsample_filter());
  for (int n = 0; n < 48; ++n) {
    const double t = n - 23.5;
    const double w = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * n / 47) +
                     0.08 * std::cos(4 * std::numbers::pi * n / 47);
    const double c = w * 3 * std::sin(0.95 * std::numbers::pi * t / 3) / (std::numbers::pi * t);
    EXPECT_NEAR(filter.coefficients[n], static_cast<float>(c), 2e-7) << n;
    EXPECT_EQ(filter.phases[n % 3][n / 3], filter.coefficients[n]) << n;
  }
  EXPECT_EQ(filter.coefficients[0], filter.coefficients[47]);
}

TEST(UpsampledWavSource, KeepsASpeechToneAtItsLevelAndDropsItsImages) {
  const std::vector<int16_t> in = tone(16000, 16000, 1000, 0.5);
  const std::vector<int16_t> out = upsample(in);
  const double tone_power = power_at(out, 300, out.size(), 48000, 1000);
  EXPECT_NEAR(10 * std::log10(tone_power / power_at(in, 100, in.size(), 16000, 1000)), 0.0, 0.2);
  EXPECT_LT(power_at(out, 300, out.size(), 48000, 15000), tone_power * 1e-4);  // 40 dB down
  EXPECT_LT(power_at(out, 300, out.size(), 48000, 17000), tone_power * 1e-4);
}

}  // namespace
}  // namespace sondrel::meeting_audio
