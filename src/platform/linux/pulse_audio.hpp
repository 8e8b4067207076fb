#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_devices.hpp"
#include "platform/sound_player.hpp"

// Audio on a PulseAudio server (PipeWire's PulseAudio service included), through the
// asynchronous API on a threaded main loop.
namespace sondrel::platform::linux_desktop {

namespace detail {
class PulseConnection;
class CuePlayback;
}  // namespace detail

// The server's devices as an audio host.
//
// Input devices are the server's sources except the monitors of sinks, in the server's order,
// each named by its description. The default input device is the server's default source, which
// may be a monitor; the default output device is the default sink, and a stream built on it
// records the sink's monitor (loopback).
//
// A device's default configuration is its channel count and rate, with its sample format when
// that is F32 or I16 and F32 otherwise: the server converts for its clients, so a source running
// in, say, 24-bit is no reason to refuse a recording. U16 streams are refused (the server has no
// such format).
//
// A stream stays on its device: the device going away, the stream being killed or the server
// connection breaking is reported as kDeviceNotAvailable, any other failure of the stream as
// kStreamInvalidated. Blocks come in fragments of about 10 ms; the server's own default for
// recording is 2 s, far too coarse for a level display or live transcription.
//
// One connection per host, made on first use and made again after it broke; the server is never
// started on our behalf. A request, connecting included, gives up after `request_timeout`.
// Callable from any thread except the stream callbacks, which run on the connection's thread
// ("audio-pulse").
class PulseAudioHost : public AudioHost {
 public:
  static constexpr std::chrono::milliseconds kRequestTimeout{5000};

  // `server` is a server address ("unix:/run/user/1000/pulse/native"); empty means the one the
  // environment names (PULSE_SERVER, else the user's runtime folder).
  explicit PulseAudioHost(std::string server = {},
                          std::chrono::milliseconds request_timeout = kRequestTimeout);
  ~PulseAudioHost() override;

  Result<std::vector<std::shared_ptr<AudioDevice>>> input_devices() override;
  std::shared_ptr<AudioDevice> default_input_device() override;
  std::shared_ptr<AudioDevice> default_output_device() override;

 private:
  std::shared_ptr<detail::PulseConnection> connection_;
  const std::chrono::milliseconds request_timeout_;
};

// Sounds from memory on the server's default sink, as event sounds. `play_wav` returns at once:
// connecting and playing happen on the connection's thread ("cue-pulse"). A new sound, or
// `stop`, disconnects the one playing, which the server silences at once. An image other than
// 16-bit PCM WAV plays nothing (it still cuts off the sound playing), and a server that cannot be
// reached plays nothing.
class PulseSoundPlayer : public SoundPlayer {
 public:
  explicit PulseSoundPlayer(std::string server = {});
  ~PulseSoundPlayer() override;

  void play_wav(std::vector<uint8_t> wav) override;
  void stop() override;

 private:
  std::shared_ptr<detail::PulseConnection> connection_;
  std::unique_ptr<detail::CuePlayback> playback_;
};

}  // namespace sondrel::platform::linux_desktop
