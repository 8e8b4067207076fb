#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_devices.hpp"

namespace sondrel::platform::fake {

namespace detail {
struct FakeStreamState;
}

// A microphone or speaker fed by the test. Blocks reach the streams built on it that are playing,
// on the thread that feeds them (the test standing in for the audio system's thread).
class FakeAudioDevice : public AudioDevice {
 public:
  enum class Kind { kInput, kOutput };

  FakeAudioDevice(Kind kind, std::optional<std::string> name, StreamConfig config);

  std::optional<std::string> name() override;
  Result<StreamConfig> default_input_config() override;
  Result<StreamConfig> default_output_config() override;
  Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                          DataCallback on_data,
                                                          ErrorCallback on_error) override;

  // The device's default configuration, or the error its query gives.
  void set_default_config(Result<StreamConfig> config);
  void fail_build(std::optional<std::string> error);
  void fail_play(std::optional<std::string> error);

  // Delivers one block to every playing stream whose format is the block's; returns how many got
  // it. A stream that is being dropped gets nothing more.
  size_t feed(SampleBlock block);
  // Calls the error callback of every stream not yet dropped (device loss: kDeviceNotAvailable);
  // returns how many were told.
  size_t raise_error(const StreamError& error);

  size_t live_streams() const;     // built and not dropped
  size_t playing_streams() const;  // of those, started

 private:
  std::vector<std::shared_ptr<detail::FakeStreamState>> streams_snapshot() const;

  const Kind kind_;
  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::optional<std::string> name_;
  Result<StreamConfig> config_;
  std::optional<std::string> build_error_;
  std::optional<std::string> play_error_;
  std::vector<std::weak_ptr<detail::FakeStreamState>> streams_;
};

// The audio host: input devices in the order the test adds them, and the two defaults.
class FakeAudioHost : public AudioHost {
 public:
  Result<std::vector<std::shared_ptr<AudioDevice>>> input_devices() override;
  std::shared_ptr<AudioDevice> default_input_device() override;
  std::shared_ptr<AudioDevice> default_output_device() override;

  // Adds an input device at the end of the list; the first one added becomes the default input.
  std::shared_ptr<FakeAudioDevice> add_input(std::optional<std::string> name,
                                             StreamConfig config = {});
  void remove_input(const std::shared_ptr<FakeAudioDevice>& device);
  void set_default_input(std::shared_ptr<FakeAudioDevice> device);
  void set_default_output(std::shared_ptr<FakeAudioDevice> device);
  // Makes a speaker and sets it as the default output.
  std::shared_ptr<FakeAudioDevice> add_default_output(std::optional<std::string> name,
                                                      StreamConfig config = {});
  void fail_enumeration(std::optional<std::string> error);

 private:
  // Guards the members that follow.
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakeAudioDevice>> inputs_;
  std::shared_ptr<FakeAudioDevice> default_input_;
  std::shared_ptr<FakeAudioDevice> default_output_;
  std::optional<std::string> enumeration_error_;
};

}  // namespace sondrel::platform::fake
