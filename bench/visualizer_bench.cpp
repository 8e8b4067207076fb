// One overlay frame: a 10 ms capture block at 48 kHz stereo through the high-pass, level and
// envelope, then the 1024-point FFT, centroid and 16 bands. It runs in the audio callback at most
// once per 34 ms, so it must cost a small fraction of that.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio_visualizer/visualizer_frame.hpp"

namespace sondrel::audio_visualizer {
namespace {

std::vector<float> voice_like_block() {
  std::vector<float> block;
  for (int i = 0; i < 480; ++i) {
    const double t = i / 48000.0;
    const float s = static_cast<float>(0.05 * std::sin(2 * std::numbers::pi * 220 * t) +
                                       0.02 * std::sin(2 * std::numbers::pi * 1800 * t));
    block.push_back(s);
    block.push_back(s);
  }
  return block;
}

void BM_FrameWithFft(benchmark::State& state) {
  AudioVisualizer visualizer;
  const std::vector<float> block = voice_like_block();
  LastFrameTime last;
  auto now = std::chrono::steady_clock::time_point{};
  for (int i = 0; i < 4; ++i) visualizer.frame(block, 2, 48000, 1, last, now);  // fill history
  for (auto _ : state) {
    now += kFrameSpacing;
    benchmark::DoNotOptimize(visualizer.frame(block, 2, 48000, 1, last, now));
  }
}
BENCHMARK(BM_FrameWithFft);

void BM_BlockWithoutFrame(benchmark::State& state) {
  AudioVisualizer visualizer;
  const std::vector<float> block = voice_like_block();
  LastFrameTime last;
  const auto now = std::chrono::steady_clock::time_point{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(visualizer.frame(block, 2, 48000, 1, last, now));
  }
}
BENCHMARK(BM_BlockWithoutFrame);

}  // namespace
}  // namespace sondrel::audio_visualizer

BENCHMARK_MAIN();
