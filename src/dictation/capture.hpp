#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "dictation/input_devices.hpp"
#include "dictation/pcm_block.hpp"
#include "platform/audio_devices.hpp"

// Microphone capture for a dictation: the part of the capture thread that talks to the audio
// system. The session controller owns the thread and the session state; it drives one capture
// through these steps, each of which writes its own console lines and, on failure, gives the
// error kind for the timing record:
//
//   auto microphone = resolve_saved_microphone(host, read_input_device_setting(store));
//   // error: log it, fail with kCaptureDeviceResolveFailed; warning: emit_audio_device_warning
//   auto opened = MicrophoneCapture::open(*microphone);  // error: fail with opened.error().kind
//   std::unique_ptr<MicrophoneCapture> capture = std::move(*opened);
//   // start the speech engine with capture->config(), install its sink in the session
//   capture->build({.on_block = ..., .on_input_lost = ...});  // then mark "audio_stream_built"
//   capture->start();                                          // then "audio_stream_started"
//   // ... while the session records ...
//   capture.reset();                                           // no callback runs after this
namespace sondrel::dictation {

// The error kinds of a capture that could not start.
inline constexpr std::string_view kCaptureDeviceResolveFailed = "device_resolve_failed";
inline constexpr std::string_view kCaptureInputConfigFailed = "input_config_failed";
inline constexpr std::string_view kCaptureUnsupportedSampleFormat = "unsupported_sample_format";
inline constexpr std::string_view kCaptureStreamBuildFailed = "stream_build_failed";
inline constexpr std::string_view kCaptureStreamPlayFailed = "stream_play_failed";

// A capture that could not start fails with an Error whose `kind` is one of the kinds above and
// whose message is the line written to standard error, without the time.

// Called on the audio system's thread, one call at a time per stream. Neither may block: take
// only short locks, never the session's.
struct CaptureCallbacks {
  // Every block the device delivers. `samples` are the block as floats, 1.0 full scale, with
  // non-finite samples as 0, valid during the call only (for the level display); `block` is the
  // same audio as 16-bit PCM, for the speech engine.
  std::function<void(std::span<const float> samples, PcmBlock block)> on_block;
  // The microphone is gone, or its stream is no longer valid and must be rebuilt; called after
  // "Audio stream error: {error}" is written. Other stream errors are only written.
  std::function<void(const platform::StreamError& error)> on_input_lost;
};

// One microphone in its default configuration and, once built, its input stream. Used from one
// thread (the capture thread); destroying it stops the stream.
class MicrophoneCapture {
 public:
  // Writes "Using input device: {name}", asks for the device's default input configuration and
  // writes "Default input config: {config}". Error kCaptureInputConfigFailed, with "Failed to get
  // default input config: {error}" written.
  static Result<std::unique_ptr<MicrophoneCapture>> open(ResolvedMicrophone microphone);

  ~MicrophoneCapture();
  MicrophoneCapture(const MicrophoneCapture&) = delete;
  MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

  const ResolvedMicrophone& microphone() const { return microphone_; }
  // The rate and channel count every block comes in; the speech engine is told these.
  const platform::StreamConfig& config() const { return config_; }

  // Builds the input stream in the default configuration; nothing is delivered before `start`.
  // Errors, each written: kCaptureUnsupportedSampleFormat ("Unsupported sample format: {format}")
  // for a format other than F32, I16 and U16, kCaptureStreamBuildFailed ("Failed to build input
  // stream: {error}"). Called once.
  Result<void> build(CaptureCallbacks callbacks);
  // Starts delivery and writes "Audio stream started successfully."; error
  // kCaptureStreamPlayFailed ("Failed to play stream: {error}").
  Result<void> start();
  // Drops the stream: when it returns no callback is running or will run. Also done by the
  // destructor. Never from inside a callback.
  void stop();

 private:
  struct Delivery;
  MicrophoneCapture(ResolvedMicrophone microphone, platform::StreamConfig config);

  ResolvedMicrophone microphone_;
  platform::StreamConfig config_;
  // The callbacks live apart from the stream so that they outlast it.
  std::unique_ptr<Delivery> delivery_;
  std::unique_ptr<platform::InputStream> stream_;
};

}  // namespace sondrel::dictation
