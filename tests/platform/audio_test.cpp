#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fake/fake_audio.hpp"
#include "support/subprocess.hpp"

namespace sondrel::platform::fake {
namespace {

using namespace std::chrono_literals;

const StreamConfig kStereoI16 = {2, 48000, SampleFormat::kI16};

struct Received {
  std::mutex mutex;
  std::vector<std::vector<int16_t>> blocks;
  std::vector<StreamError> errors;

  AudioDevice::DataCallback on_data() {
    return [this](SampleBlock block) {
      auto samples = std::get<std::span<const int16_t>>(block);
      std::lock_guard lock(mutex);
      blocks.emplace_back(samples.begin(), samples.end());
    };
  }
  AudioDevice::ErrorCallback on_error() {
    return [this](const StreamError& error) {
      std::lock_guard lock(mutex);
      errors.push_back(error);
    };
  }
};

TEST(FakeAudio, StreamGetsBlocksOfItsFormatOnlyWhilePlaying) {
  FakeAudioHost host;
  host.add_input("Built-in", {1, 16000, SampleFormat::kF32});
  auto mic = host.add_input("USB Mic", kStereoI16);
  Received received;

  auto config = mic->default_input_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, kStereoI16);
  auto stream = mic->build_input_stream(*config, received.on_data(), received.on_error());
  ASSERT_TRUE(stream);

  const std::vector<int16_t> block = {1, -2, 3, -32768};
  EXPECT_EQ(mic->feed(std::span<const int16_t>(block)), 0u) << "not started yet";
  ASSERT_TRUE((*stream)->play());
  EXPECT_EQ(mic->feed(std::span<const int16_t>(block)), 1u);
  const std::vector<float> floats = {0.5f};
  EXPECT_EQ(mic->feed(std::span<const float>(floats)), 0u) << "another format never arrives";

  stream->reset();
  EXPECT_EQ(mic->feed(std::span<const int16_t>(block)), 0u) << "dropped";
  EXPECT_EQ(mic->live_streams(), 0u);

  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.blocks, std::vector<std::vector<int16_t>>{block});
}

TEST(FakeAudio, BuildRefusesFormatsOtherThanTheThree) {
  FakeAudioHost host;
  auto mic = host.add_input("Mic", {2, 48000, SampleFormat::kI32});
  Received received;
  auto config = mic->default_input_config();
  ASSERT_TRUE(config);

  EXPECT_FALSE(mic->build_input_stream(*config, received.on_data(), received.on_error()));
  for (SampleFormat format : {SampleFormat::kF32, SampleFormat::kI16, SampleFormat::kU16}) {
    EXPECT_TRUE(
        mic->build_input_stream({2, 48000, format}, received.on_data(), received.on_error()))
        << sample_format_name(format);
  }
}

TEST(FakeAudio, DeviceLossReachesEveryLiveStream) {
  FakeAudioHost host;
  auto mic = host.add_input("USB Mic", kStereoI16);
  Received first, second;
  auto kept = mic->build_input_stream(kStereoI16, first.on_data(), first.on_error());
  auto dropped = mic->build_input_stream(kStereoI16, second.on_data(), second.on_error());
  ASSERT_TRUE(kept && dropped);
  dropped->reset();

  const StreamError loss{StreamError::Kind::kDeviceNotAvailable,
                         "The requested device is no longer available."};
  EXPECT_EQ(mic->raise_error(loss), 1u);

  std::lock_guard lock(first.mutex);
  ASSERT_EQ(first.errors.size(), 1u);
  EXPECT_EQ(first.errors[0].kind, StreamError::Kind::kDeviceNotAvailable);
  EXPECT_EQ(first.errors[0].message, "The requested device is no longer available.");
  std::lock_guard lock2(second.mutex);
  EXPECT_TRUE(second.errors.empty());
}

TEST(FakeAudio, DroppingAStreamWaitsForTheDeliveryUnderWay) {
  FakeAudioHost host;
  auto mic = host.add_input("USB Mic", kStereoI16);
  std::atomic<bool> entered = false, finished = false;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto stream = mic->build_input_stream(
      kStereoI16,
      [&](SampleBlock) {
        entered = true;
        released.wait();
        finished = true;
      },
      [](const StreamError&) {});
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());

  const std::vector<int16_t> block = {7, 7};
  std::thread audio_thread([&] { mic->feed(std::span<const int16_t>(block)); });
  ASSERT_TRUE(sondrel::testing::wait_until([&] { return entered.load(); }, 10s));

  std::atomic<bool> finished_when_dropped = false;
  std::thread capture_thread([&] {
    stream->reset();
    finished_when_dropped = finished.load();
  });
  std::this_thread::sleep_for(20ms);  // gives a drop that does not wait the chance to return early
  release.set_value();
  capture_thread.join();
  audio_thread.join();

  EXPECT_TRUE(finished_when_dropped);
}

TEST(FakeAudio, LoopbackRecordsTheDefaultOutputDevice) {
  FakeAudioHost host;
  EXPECT_EQ(host.default_output_device(), nullptr);
  auto speakers = host.add_default_output("Speakers", {2, 44100, SampleFormat::kF32});
  auto output = host.default_output_device();
  ASSERT_NE(output, nullptr);

  EXPECT_FALSE(output->default_input_config()) << "a speaker has no input configuration";
  auto config = output->default_output_config();
  ASSERT_TRUE(config);
  std::vector<float> got;
  auto stream = output->build_input_stream(
      *config,
      [&](SampleBlock block) {
        auto samples = std::get<std::span<const float>>(block);
        got.assign(samples.begin(), samples.end());
      },
      [](const StreamError&) {});
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());

  const std::vector<float> played = {0.25f, -0.25f};
  EXPECT_EQ(speakers->feed(std::span<const float>(played)), 1u);
  EXPECT_EQ(got, played);
  auto inputs = host.input_devices();
  ASSERT_TRUE(inputs);
  EXPECT_TRUE(inputs->empty()) << "the speaker is not an input device";
}

}  // namespace
}  // namespace sondrel::platform::fake
