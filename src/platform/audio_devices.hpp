#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace sondrel::platform {

// Sample formats an audio system may report. Streams are built only for F32, I16 and U16.
enum class SampleFormat {
  kI8,
  kI16,
  kI24,
  kI32,
  kI64,
  kU8,
  kU16,
  kU24,
  kU32,
  kU64,
  kF32,
  kF64,
  kDsdU8,
  kDsdU16,
  kDsdU32,
};

// The format's short name, as the log lines and messages print it ("F32", "DsdU16").
constexpr std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::kI8:
      return "I8";
    case SampleFormat::kI16:
      return "I16";
    case SampleFormat::kI24:
      return "I24";
    case SampleFormat::kI32:
      return "I32";
    case SampleFormat::kI64:
      return "I64";
    case SampleFormat::kU8:
      return "U8";
    case SampleFormat::kU16:
      return "U16";
    case SampleFormat::kU24:
      return "U24";
    case SampleFormat::kU32:
      return "U32";
    case SampleFormat::kU64:
      return "U64";
    case SampleFormat::kF32:
      return "F32";
    case SampleFormat::kF64:
      return "F64";
    case SampleFormat::kDsdU8:
      return "DsdU8";
    case SampleFormat::kDsdU16:
      return "DsdU16";
    case SampleFormat::kDsdU32:
      return "DsdU32";
  }
  return "Unknown";
}

struct StreamConfig {
  uint16_t channels = 1;
  uint32_t sample_rate = 48000;
  SampleFormat sample_format = SampleFormat::kF32;

  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// The configuration's debug form, for log lines:
// "StreamConfig { channels: 2, sample_rate: 48000, sample_format: F32 }".
inline std::string describe_stream_config(const StreamConfig& config) {
  return "StreamConfig { channels: " + std::to_string(config.channels) +
         ", sample_rate: " + std::to_string(config.sample_rate) +
         ", sample_format: " + std::string(sample_format_name(config.sample_format)) + " }";
}

// One captured block: interleaved samples (frames × channels) in the stream's format. The span is
// valid only during the callback.
using SampleBlock =
    std::variant<std::span<const float>, std::span<const int16_t>, std::span<const uint16_t>>;

struct StreamError {
  enum class Kind {
    kDeviceNotAvailable,  // the device was unplugged or disabled
    kStreamInvalidated,   // the configuration is no longer valid; the stream must be rebuilt
    kBackendSpecific,     // anything else (over-runs, server hiccups); the stream goes on
  };
  Kind kind = Kind::kBackendSpecific;
  std::string message{};  // the audio system's description
};

// A capture stream. Destroying it stops capture: when the destructor returns no callback of the
// stream is running or will run. It must not be destroyed from inside its own callbacks.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivery. Error: the system refused (its text).
  virtual Result<void> play() = 0;
};

// One input or output device. Callbacks run on the audio system's threads, never on the caller's;
// they must not block.
class AudioDevice {
 public:
  using DataCallback = std::function<void(SampleBlock block)>;
  using ErrorCallback = std::function<void(const StreamError& error)>;

  virtual ~AudioDevice() = default;

  // The name the system shows; none when it cannot be read.
  virtual std::optional<std::string> name() = 0;

  // The device's own format (no conversion). Error: the system's text.
  virtual Result<StreamConfig> default_input_config() = 0;
  virtual Result<StreamConfig> default_output_config() = 0;

  // Builds a stream that captures in `config` (F32, I16 or U16) with the system's default buffer
  // size. On an input device it records the device; on an output device it records what the
  // device plays (loopback: the default sink's monitor on PulseAudio). Blocks arrive only after
  // `play`. Error: the system refused, or the format is not one of the three.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                                  DataCallback on_data,
                                                                  ErrorCallback on_error) = 0;
};

// The system's default audio host. Blocking but short; callable from any thread.
class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // Every input device, in the system's stable order. Error: the system's text.
  virtual Result<std::vector<std::shared_ptr<AudioDevice>>> input_devices() = 0;
  // Null when there is none.
  virtual std::shared_ptr<AudioDevice> default_input_device() = 0;
  virtual std::shared_ptr<AudioDevice> default_output_device() = 0;
};

}  // namespace sondrel::platform
