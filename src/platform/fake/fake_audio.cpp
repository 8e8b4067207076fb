#include "platform/fake/fake_audio.hpp"

#include <algorithm>

namespace sondrel::platform::fake {
namespace detail {

// Shared by a stream and its device. `in_callback` lets the stream's destructor wait for a
// delivery under way without anyone holding the lock across the callback.
struct FakeStreamState {
  StreamConfig config;
  AudioDevice::DataCallback on_data;
  AudioDevice::ErrorCallback on_error;

  std::mutex mutex;
  std::condition_variable idle;
  bool playing = false;  // guarded
  bool dropped = false;  // guarded
  int in_callback = 0;   // guarded

  // Runs `call` unless the stream is dropped (or, with `need_playing`, not started).
  template <typename Call>
  bool deliver(bool need_playing, Call&& call) {
    {
      std::lock_guard lock(mutex);
      if (dropped || (need_playing && !playing)) return false;
      ++in_callback;
    }
    call();
    std::lock_guard lock(mutex);
    --in_callback;
    idle.notify_all();
    return true;
  }
};

}  // namespace detail

namespace {

class FakeInputStream : public InputStream {
 public:
  FakeInputStream(std::shared_ptr<detail::FakeStreamState> state,
                  std::optional<std::string> play_error)
      : state_(std::move(state)), play_error_(std::move(play_error)) {}

  ~FakeInputStream() override {
    std::unique_lock lock(state_->mutex);
    state_->dropped = true;
    state_->idle.wait(lock, [&] { return state_->in_callback == 0; });
  }

  Result<void> play() override {
    if (play_error_) return make_error(*play_error_);
    std::lock_guard lock(state_->mutex);
    state_->playing = true;
    return {};
  }

 private:
  std::shared_ptr<detail::FakeStreamState> state_;
  std::optional<std::string> play_error_;
};

SampleFormat format_of(const SampleBlock& block) {
  switch (block.index()) {
    case 0:
      return SampleFormat::kF32;
    case 1:
      return SampleFormat::kI16;
    default:
      return SampleFormat::kU16;
  }
}

}  // namespace

FakeAudioDevice::FakeAudioDevice(Kind kind, std::optional<std::string> name, StreamConfig config)
    : kind_(kind), name_(std::move(name)), config_(config) {}

std::optional<std::string> FakeAudioDevice::name() {
  std::lock_guard lock(mutex_);
  return name_;
}

Result<StreamConfig> FakeAudioDevice::default_input_config() {
  std::lock_guard lock(mutex_);
  if (kind_ != Kind::kInput)
    return make_error("The requested stream type is not supported by the device.");
  return config_;
}

Result<StreamConfig> FakeAudioDevice::default_output_config() {
  std::lock_guard lock(mutex_);
  if (kind_ != Kind::kOutput)
    return make_error("The requested stream type is not supported by the device.");
  return config_;
}

Result<std::unique_ptr<InputStream>> FakeAudioDevice::build_input_stream(const StreamConfig& config,
                                                                         DataCallback on_data,
                                                                         ErrorCallback on_error) {
  const SampleFormat format = config.sample_format;
  if (format != SampleFormat::kF32 && format != SampleFormat::kI16 &&
      format != SampleFormat::kU16) {
    return make_error("The requested stream configuration is not supported by the device.");
  }
  std::lock_guard lock(mutex_);
  if (build_error_) return make_error(*build_error_);
  auto state = std::make_shared<detail::FakeStreamState>();
  state->config = config;
  state->on_data = std::move(on_data);
  state->on_error = std::move(on_error);
  std::erase_if(streams_, [](const auto& stream) { return stream.expired(); });
  streams_.push_back(state);
  return std::unique_ptr<InputStream>(new FakeInputStream(std::move(state), play_error_));
}

void FakeAudioDevice::set_default_config(Result<StreamConfig> config) {
  std::lock_guard lock(mutex_);
  config_ = std::move(config);
}

void FakeAudioDevice::fail_build(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  build_error_ = std::move(error);
}

void FakeAudioDevice::fail_play(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  play_error_ = std::move(error);
}

std::vector<std::shared_ptr<detail::FakeStreamState>> FakeAudioDevice::streams_snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<detail::FakeStreamState>> live;
  for (const auto& weak : streams_) {
    if (auto stream = weak.lock()) live.push_back(std::move(stream));
  }
  return live;
}

size_t FakeAudioDevice::feed(SampleBlock block) {
  size_t delivered = 0;
  for (const auto& stream : streams_snapshot()) {
    if (stream->config.sample_format != format_of(block)) continue;
    if (stream->deliver(true, [&] { stream->on_data(block); })) ++delivered;
  }
  return delivered;
}

size_t FakeAudioDevice::raise_error(const StreamError& error) {
  size_t told = 0;
  for (const auto& stream : streams_snapshot()) {
    if (stream->deliver(false, [&] { stream->on_error(error); })) ++told;
  }
  return told;
}

size_t FakeAudioDevice::live_streams() const {
  size_t count = 0;
  for (const auto& stream : streams_snapshot()) {
    std::lock_guard lock(stream->mutex);
    if (!stream->dropped) ++count;
  }
  return count;
}

size_t FakeAudioDevice::playing_streams() const {
  size_t count = 0;
  for (const auto& stream : streams_snapshot()) {
    std::lock_guard lock(stream->mutex);
    if (!stream->dropped && stream->playing) ++count;
  }
  return count;
}

Result<std::vector<std::shared_ptr<AudioDevice>>> FakeAudioHost::input_devices() {
  std::lock_guard lock(mutex_);
  if (enumeration_error_) return make_error(*enumeration_error_);
  return std::vector<std::shared_ptr<AudioDevice>>(inputs_.begin(), inputs_.end());
}

std::shared_ptr<AudioDevice> FakeAudioHost::default_input_device() {
  std::lock_guard lock(mutex_);
  return default_input_;
}

std::shared_ptr<AudioDevice> FakeAudioHost::default_output_device() {
  std::lock_guard lock(mutex_);
  return default_output_;
}

std::shared_ptr<FakeAudioDevice> FakeAudioHost::add_input(std::optional<std::string> name,
                                                          StreamConfig config) {
  auto device =
      std::make_shared<FakeAudioDevice>(FakeAudioDevice::Kind::kInput, std::move(name), config);
  std::lock_guard lock(mutex_);
  inputs_.push_back(device);
  if (!default_input_) default_input_ = device;
  return device;
}

void FakeAudioHost::remove_input(const std::shared_ptr<FakeAudioDevice>& device) {
  std::lock_guard lock(mutex_);
  std::erase(inputs_, device);
  if (default_input_ == device) default_input_ = nullptr;
}

void FakeAudioHost::set_default_input(std::shared_ptr<FakeAudioDevice> device) {
  std::lock_guard lock(mutex_);
  default_input_ = std::move(device);
}

void FakeAudioHost::set_default_output(std::shared_ptr<FakeAudioDevice> device) {
  std::lock_guard lock(mutex_);
  default_output_ = std::move(device);
}

std::shared_ptr<FakeAudioDevice> FakeAudioHost::add_default_output(std::optional<std::string> name,
                                                                   StreamConfig config) {
  auto device =
      std::make_shared<FakeAudioDevice>(FakeAudioDevice::Kind::kOutput, std::move(name), config);
  set_default_output(device);
  return device;
}

void FakeAudioHost::fail_enumeration(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  enumeration_error_ = std::move(error);
}

}  // namespace sondrel::platform::fake
