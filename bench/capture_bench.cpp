// The audio path of a dictation: what the realtime sender does to every captured block (16-bit
// conversion, then resampling 48 kHz stereo to 16 kHz mono), and how long a block takes from the
// device callback until the speech engine's side of the channel has it.
//
// "realtime_x" is seconds of audio handled per second of CPU on one core; "block_fraction" is the
// callback-to-receiver time as a share of the block's own 10 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/pcm_resampler.hpp"
#include "audio/sample_conversion.hpp"
#include "base/async/unbounded_channel.hpp"
#include "base/runtime.hpp"
#include "dictation/capture.hpp"
#include "platform/fake/fake_audio.hpp"

namespace sondrel {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint16_t kChannels = 2;
constexpr double kBlockSeconds = 0.010;
constexpr size_t kBlockSamples = static_cast<size_t>(kRate * kBlockSeconds) * kChannels;

std::vector<float> stereo_block() {
  std::vector<float> block(kBlockSamples);
  for (size_t i = 0; i < block.size(); i += 2) {
    float v = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i / 2) / kRate);
    block[i] = v;
    block[i + 1] = -v;
  }
  return block;
}

void set_realtime_factor(benchmark::State& state) {
  state.counters["realtime_x"] = benchmark::Counter(
      kBlockSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Float samples from the device, converted as capture does, then resampled as the sender does.
void BM_Float48kStereoTo16kMono(benchmark::State& state) {
  const std::vector<float> block = stereo_block();
  for (auto _ : state) {
    std::vector<int16_t> pcm(block.size());
    for (size_t i = 0; i < block.size(); ++i) {
      pcm[i] = audio::float_to_pcm16(audio::sample_to_float(block[i]));
    }
    std::vector<int16_t> mono = audio::resample_pcm16(pcm, kRate, kChannels, 16000);
    benchmark::DoNotOptimize(mono.data());
  }
  set_realtime_factor(state);
}
BENCHMARK(BM_Float48kStereoTo16kMono);

// The resampler alone, on blocks already in 16-bit.
void BM_ResamplePcm16_48kStereoTo16kMono(benchmark::State& state) {
  const std::vector<float> floats = stereo_block();
  std::vector<int16_t> pcm(floats.size());
  for (size_t i = 0; i < floats.size(); ++i) pcm[i] = audio::float_to_pcm16(floats[i]);
  for (auto _ : state) {
    std::vector<int16_t> mono = audio::resample_pcm16(pcm, kRate, kChannels, 16000);
    benchmark::DoNotOptimize(mono.data());
  }
  set_realtime_factor(state);
}
BENCHMARK(BM_ResamplePcm16_48kStereoTo16kMono);

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Task<void> receive_all(UnboundedChannel<dictation::PcmBlock>::Receiver receiver,
                       std::atomic<int64_t>& received_at) {
  while (std::optional<dictation::PcmBlock> block = co_await receiver.receive()) {
    received_at.store(now_ns(), std::memory_order_release);
  }
}

// One 10 ms block through a capture on a fake microphone: the device callback converts it and
// sends it into an unbounded channel, whose receiver is a task on the runtime, as the speech
// engine's is. Timed from the callback's start to the receiver holding the block.
void BM_CaptureCallbackToChannel(benchmark::State& state) {
  platform::fake::FakeAudioHost host;
  auto mic = host.add_input("Bench Mic", {kChannels, kRate, platform::SampleFormat::kF32});
  Runtime runtime(Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  auto channel = UnboundedChannel<dictation::PcmBlock>::make();
  UnboundedChannel<dictation::PcmBlock>::Sender& sender = channel.first;
  std::atomic<int64_t> received_at{0};
  runtime.spawn(receive_all(std::move(channel.second), received_at));

  auto microphone = dictation::resolve_saved_microphone(host, std::nullopt);
  auto capture = dictation::MicrophoneCapture::open(*microphone);
  if (!capture) {
    state.SkipWithError("capture did not open");
    return;
  }
  (void)(*capture)->build(
      {.on_block = [&sender](std::span<const float>,
                             dictation::PcmBlock block) { sender.send(std::move(block)); },
       .on_input_lost = {}});
  (void)(*capture)->start();

  const std::vector<float> block = stereo_block();
  double total_seconds = 0;
  for (auto _ : state) {
    received_at.store(0, std::memory_order_relaxed);
    const int64_t fed_at = now_ns();
    mic->feed(std::span<const float>(block));
    int64_t got = 0;
    while ((got = received_at.load(std::memory_order_acquire)) == 0) {
    }
    const double seconds = static_cast<double>(got - fed_at) / 1e9;
    total_seconds += seconds;
    state.SetIterationTime(seconds);
  }
  const double mean = total_seconds / static_cast<double>(state.iterations());
  state.counters["latency_us"] = mean * 1e6;
  state.counters["block_fraction"] = mean / kBlockSeconds;
  capture->reset();
  sender.close();
}
BENCHMARK(BM_CaptureCallbackToChannel)->UseManualTime();

}  // namespace
}  // namespace sondrel

BENCHMARK_MAIN();
