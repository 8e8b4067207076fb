#include "dictation/capture.hpp"

#include <variant>
#include <vector>

#include "audio/sample_conversion.hpp"
#include "base/log.hpp"

namespace sondrel::dictation {
namespace {

tl::unexpected<Error> fail(std::string_view kind, std::string message) {
  log_failure("", message);
  return make_error(Error{.message = std::move(message), .code = ErrorCode::io, .kind = kind});
}

bool is_capture_format(platform::SampleFormat format) {
  return format == platform::SampleFormat::kF32 || format == platform::SampleFormat::kI16 ||
         format == platform::SampleFormat::kU16;
}

}  // namespace

struct MicrophoneCapture::Delivery {
  CaptureCallbacks callbacks;

  void deliver(const platform::SampleBlock& block) {
    std::vector<float> samples;
    PcmBlock pcm;
    std::visit(
        [&](auto device_samples) {
          samples.resize(device_samples.size());
          pcm.resize(device_samples.size());
          for (size_t i = 0; i < device_samples.size(); ++i) {
            samples[i] = audio::sample_to_float(device_samples[i]);
            pcm[i] = audio::float_to_pcm16(samples[i]);
          }
        },
        block);
    if (callbacks.on_block) callbacks.on_block(samples, std::move(pcm));
  }

  void report(const platform::StreamError& error) {
    log_failure("", "Audio stream error: " + error.message);
    if (error.kind == platform::StreamError::Kind::kBackendSpecific) return;
    if (callbacks.on_input_lost) callbacks.on_input_lost(error);
  }
};

MicrophoneCapture::MicrophoneCapture(ResolvedMicrophone microphone, platform::StreamConfig config)
    : microphone_(std::move(microphone)), config_(config) {}

MicrophoneCapture::~MicrophoneCapture() { stop(); }

Result<std::unique_ptr<MicrophoneCapture>> MicrophoneCapture::open(ResolvedMicrophone microphone) {
  log_info("", "Using input device: " + microphone.name);
  Result<platform::StreamConfig> config = microphone.device->default_input_config();
  if (!config) {
    return fail(kCaptureInputConfigFailed,
                "Failed to get default input config: " + config.error().message);
  }
  log_info("", "Default input config: " + platform::describe_stream_config(*config));
  return std::unique_ptr<MicrophoneCapture>(new MicrophoneCapture(std::move(microphone), *config));
}

Result<void> MicrophoneCapture::build(CaptureCallbacks callbacks) {
  if (!is_capture_format(config_.sample_format)) {
    return fail(kCaptureUnsupportedSampleFormat,
                "Unsupported sample format: " +
                    std::string(platform::sample_format_name(config_.sample_format)));
  }
  delivery_ = std::make_unique<Delivery>(Delivery{std::move(callbacks)});
  Delivery* delivery = delivery_.get();
  auto stream = microphone_.device->build_input_stream(
      config_, [delivery](platform::SampleBlock block) { delivery->deliver(block); },
      [delivery](const platform::StreamError& error) { delivery->report(error); });
  if (!stream) {
    return fail(kCaptureStreamBuildFailed,
                "Failed to build input stream: " + stream.error().message);
  }
  stream_ = std::move(*stream);
  return {};
}

Result<void> MicrophoneCapture::start() {
  if (!stream_) return fail(kCaptureStreamPlayFailed, "Failed to play stream: no stream built");
  if (Result<void> played = stream_->play(); !played) {
    return fail(kCaptureStreamPlayFailed, "Failed to play stream: " + played.error().message);
  }
  log_info("", "Audio stream started successfully.");
  return {};
}

void MicrophoneCapture::stop() { stream_.reset(); }

}  // namespace sondrel::dictation
