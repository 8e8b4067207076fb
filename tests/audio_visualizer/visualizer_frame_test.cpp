#include "audio_visualizer/visualizer_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace sondrel::audio_visualizer {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

TEST(BandBins, PerBandAtCommonRates) {
  const std::vector<std::pair<int, int>> at48k = {
      {2, 3},   {3, 4},   {4, 5},   {5, 7},   {7, 9},   {9, 12},   {12, 16},   {16, 21},
      {21, 28}, {28, 37}, {37, 48}, {48, 64}, {64, 84}, {84, 111}, {111, 146}, {146, 192}};
  for (size_t b = 0; b < kBandCount; ++b) EXPECT_EQ(band_bins(b, 48000), at48k[b]) << b;

  EXPECT_EQ(band_bins(0, 44100), (std::pair{3, 4}));
  EXPECT_EQ(band_bins(1, 44100), (std::pair{3, 4}));
  EXPECT_EQ(band_bins(0, 16000), (std::pair{7, 9}));
  EXPECT_EQ(band_bins(15, 16000), (std::pair{355, 461}));
}

TEST(BandBins, LowRatesCountAs8000) {
  for (size_t b = 0; b < kBandCount; ++b) {
    EXPECT_EQ(band_bins(b, 0), band_bins(b, 8000)) << b;
    EXPECT_EQ(band_bins(b, 4000), band_bins(b, 8000)) << b;
  }
  // Top edge 3600 Hz at 8 kHz: 3600 / 8000 * 1024 = 460.8.
  EXPECT_EQ(band_bins(15, 8000).second, 461);
  // 44.1 kHz and 48 kHz both end at 9000 Hz.
  EXPECT_EQ(band_bins(15, 44100).second, 209);
}

std::vector<float> tone(double hz, uint32_t rate, size_t frames, uint16_t channels, float amp,
                        size_t offset = 0) {
  std::vector<float> out;
  for (size_t i = 0; i < frames; ++i) {
    const float s =
        amp * static_cast<float>(std::sin(2 * std::numbers::pi * hz * double(i + offset) / rate));
    for (uint16_t c = 0; c < channels; ++c) out.push_back(s);
  }
  return out;
}

TEST(VisualizerFrame, WaitsForHistoryAndSpacing) {
  AudioVisualizer visualizer;
  const Time start{std::chrono::seconds(100)};
  LastFrameTime last;
  last.at = start;
  const std::vector<float> block = tone(440, 48000, 480, 2, 0.1f);  // 10 ms, 960 samples
  EXPECT_FALSE(visualizer.frame(block, 2, 48000, 1, last, start + 10ms));
  EXPECT_FALSE(visualizer.frame(block, 2, 48000, 1, last, start + 20ms));
  EXPECT_FALSE(visualizer.frame(block, 2, 48000, 1, last, start + 33ms + 999us))
      << "1440 samples of history, but not yet 34 ms";
  std::optional<VisualizerFrame> first = visualizer.frame(block, 2, 48000, 7, last, start + 34ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->session_id, 7u);
  EXPECT_EQ(last.at, start + 34ms);
  EXPECT_FALSE(visualizer.frame(block, 2, 48000, 7, last, start + 60ms));
  EXPECT_TRUE(visualizer.frame(block, 2, 48000, 7, last, start + 68ms));
}

TEST(VisualizerFrame, TooLittleHistoryLeavesTheFrameTimeAlone) {
  AudioVisualizer visualizer;
  const Time start{std::chrono::seconds(5)};
  LastFrameTime last;
  last.at = start;
  EXPECT_FALSE(visualizer.frame(tone(440, 8000, 100, 1, 0.1f), 1, 8000, 1, last, start + 1s));
  EXPECT_EQ(last.at, start);
}

TEST(VisualizerFrame, SilenceGivesZeros) {
  for (float sample : {0.0f, NAN, INFINITY}) {
    AudioVisualizer visualizer;
    LastFrameTime last;
    last.at = Time{};
    const std::vector<float> silence(2048, sample);
    std::optional<VisualizerFrame> frame = visualizer.frame(silence, 1, 16000, 3, last, Time{1s});
    ASSERT_TRUE(frame) << sample;
    EXPECT_EQ(frame->level, 0) << sample;
    EXPECT_EQ(frame->rms, 0) << sample;
    EXPECT_EQ(frame->centroid, 0) << sample;
    EXPECT_EQ(frame->transient, 0) << sample;
    for (float band : frame->bands) EXPECT_EQ(band, 0) << sample;
  }
}

TEST(VisualizerFrame, ATonesEnergyLandsInItsBand) {
  struct Case {
    double hz;
    uint32_t rate;
    size_t band;
  };
  for (const Case& c : std::vector<Case>{{1200, 48000, 8}, {250, 16000, 3}, {5000, 44100, 13}}) {
    AudioVisualizer visualizer;
    LastFrameTime last;
    last.at = Time{};
    std::optional<VisualizerFrame> frame =
        visualizer.frame(tone(c.hz, c.rate, 2048, 1, 0.05f), 1, c.rate, 1, last, Time{1s});
    ASSERT_TRUE(frame);
    size_t loudest = 0;
    for (size_t b = 1; b < kBandCount; ++b) {
      if (frame->bands[b] > frame->bands[loudest]) loudest = b;
    }
    EXPECT_EQ(loudest, c.band) << c.hz << " Hz at " << c.rate;
    EXPECT_NEAR(frame->centroid, c.hz / c.rate * 1024 / 512, 0.01) << c.hz;
    EXPECT_GT(frame->level, 0);
  }
}

TEST(VisualizerFrame, ChannelsAreAveragedAndZeroChannelsCountAsOne) {
  AudioVisualizer mono, stereo, zero;
  LastFrameTime a, b, c;
  auto m = mono.frame(tone(700, 16000, 2048, 1, 0.05f), 1, 16000, 1, a, Time{1s});
  auto s = stereo.frame(tone(700, 16000, 2048, 2, 0.05f), 2, 16000, 1, b, Time{1s});
  auto z = zero.frame(tone(700, 16000, 2048, 1, 0.05f), 0, 16000, 1, c, Time{1s});
  ASSERT_TRUE(m && s && z);
  EXPECT_FLOAT_EQ(m->rms, s->rms);
  EXPECT_FLOAT_EQ(m->rms, z->rms);
  EXPECT_EQ(m->bands, z->bands);

  AudioVisualizer short_block;
  LastFrameTime d;
  d.at = Time{};
  const std::vector<float> one(1, 0.5f);
  EXPECT_FALSE(short_block.frame(one, 2, 16000, 1, d, Time{1s}));
  EXPECT_EQ(short_block.level_envelope(), 0);
}

TEST(VisualizerFrame, PeakFallsAtMostSixPercentPerFrameAndNeverBelowTheFloor) {
  AudioVisualizer visualizer;
  Time now{1s};
  LastFrameTime last;
  last.at = Time{};
  ASSERT_TRUE(visualizer.frame(tone(1200, 48000, 2048, 1, 0.5f), 1, 48000, 1, last, now));
  float peak = visualizer.band_peak();
  EXPECT_GT(peak, 0.05f);
  const std::vector<float> silence(2048, 0.0f);
  for (int i = 0; i < 200; ++i) {
    now += 40ms;
    ASSERT_TRUE(visualizer.frame(silence, 1, 48000, 1, last, now));
    const float next = visualizer.band_peak();
    EXPECT_GE(next, 0.02f);
    EXPECT_GE(next, std::max(peak * 0.94f, 0.02f) * 0.9999f);
    EXPECT_LE(next, peak);
    peak = next;
  }
  EXPECT_FLOAT_EQ(peak, 0.02f);
  visualizer.reset();
  EXPECT_FLOAT_EQ(visualizer.band_peak(), 0.05f);
}

TEST(VisualizerFrame, LoudDictationLeavesAGainForTheNextOne) {
  AudioVisualizer visualizer;
  LastFrameTime last;
  last.at = Time{};
  Time now{1s};
  for (int i = 0; i < 100; ++i) {  // 2 s of loud tone in 20 ms blocks
    now += 20ms;
    visualizer.frame(tone(300, 48000, 960, 1, 0.5f, i * 960), 1, 48000, 1, last, now);
  }
  const float loud = visualizer.level_envelope();
  EXPECT_GT(loud, 0.1f);
  visualizer.reset();
  EXPECT_EQ(visualizer.level_envelope(), loud) << "kept across dictations";

  // Quiet input (rms under 0.014) does not move the envelope, so the gain stays below 1.
  LastFrameTime next;
  next.at = Time{};
  std::optional<VisualizerFrame> quiet =
      visualizer.frame(tone(300, 48000, 2048, 1, 0.015f), 1, 48000, 2, next, Time{1s});
  ASSERT_TRUE(quiet);
  EXPECT_EQ(visualizer.level_envelope(), loud);
  AudioVisualizer fresh;
  LastFrameTime other;
  other.at = Time{};
  std::optional<VisualizerFrame> ungained =
      fresh.frame(tone(300, 48000, 2048, 1, 0.015f), 1, 48000, 2, other, Time{1s});
  ASSERT_TRUE(ungained);
  EXPECT_NEAR(quiet->rms, ungained->rms * (0.022f / loud), 1e-5);
}

TEST(VisualizerFrame, JsonKeysAndNumbers) {
  VisualizerFrame frame;
  frame.session_id = 12;
  frame.level = 0.1f;
  frame.rms = 0.25f;
  frame.bands[0] = 1;
  frame.centroid = 0.3f;
  frame.transient = 0;
  EXPECT_EQ(write_json_text(frame),
            "{\"sessionId\":12,\"level\":0.1,\"rms\":0.25,\"bands\":[1.0,0.0,0.0,0.0,0.0,0.0,0.0,"
            "0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],\"centroid\":0.3,\"transient\":0.0}");
}

}  // namespace
}  // namespace sondrel::audio_visualizer
