#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "audio_visualizer/visualizer_frame.hpp"
#include "base/async/unbounded_channel.hpp"
#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "dictation/dictation_session.hpp"
#include "dictation/pcm_block.hpp"
#include "platform/audio_devices.hpp"
#include "shell/shell.hpp"

// The capture thread of a dictation: one per accepted press, named "audio-capture". It resolves
// the microphone, starts the speech engine in the microphone's own format, installs the engine's
// input as the session's audio sink, runs the input stream while the session records and then
// drops it. The audio system's callback thread converts each block, hands the floats to the
// level meter and sends the 16-bit block into the sink.
//
// A capture that cannot start marks its timing record as failed, raises the finalized-session
// mark and tells the overlay "stream-reset"; the session keeps recording so that the user's
// release ends it as usual.
namespace sondrel::dictation {

inline constexpr const char* kCaptureThreadName = "audio-capture";

// The overlay's frame pacing of one stream: when the last level frame was emitted. Set when
// the stream is built, so that no frame comes in the stream's first moments.
using audio_visualizer::LastFrameTime;

// What the level meter gets for one captured block, on the audio callback thread.
struct LevelBlock {
  std::span<const float> samples;  // interleaved, 1.0 full scale, valid during the call only
  uint16_t channels = 1;
  uint32_t sample_rate = 48000;
  uint64_t session_id = 0;
  LastFrameTime& last_frame;
};

// Feeds the overlay's level display; returns true when it emitted a frame. Must not block.
using LevelMeter = std::function<bool(const LevelBlock& block)>;

// Starts the speech engine of a session in the microphone's format and returns the sending end
// of its audio channel; none when no engine could be started (the capture then runs without a
// sink and its blocks are dropped). Called on the capture thread; must return at once.
using EngineStarter = std::function<std::optional<PcmSender>(
    uint32_t sample_rate, uint16_t channels, uint64_t session_id, bool local)>;

// The realtime speech client's session: takes the receiving end of the audio channel and starts
// working on it in the background; returns at once.
using CloudDictationRunner =
    std::function<void(UnboundedChannel<PcmBlock>::Receiver audio, uint32_t sample_rate,
                       uint16_t channels, uint64_t session_id)>;

// The local engine's session for a recording started in local mode; returns its audio sender.
using LocalDictationStarter =
    std::function<PcmSender(uint32_t sample_rate, uint16_t channels, uint64_t session_id)>;

// The engine starter: in cloud mode a new unbounded channel whose receiving end goes to
// `run_cloud_dictation_session`; in local mode the local session `start_local_dictation` starts
// (none when it is unset).
EngineStarter make_engine_starter(CloudDictationRunner run_cloud_dictation_session,
                                  LocalDictationStarter start_local_dictation = {});

// The realtime speech client's runner is realtime_cloud_dictation_runner (cloud_dictation.hpp).

struct CaptureThreadDeps {
  shell::Shell& shell;        // settings, events and developer log lines
  platform::AudioHost& host;  // where the microphone is looked up
  EngineStarter start_engine;
  LevelMeter level_meter;                  // optional
  std::function<void()> reset_visualizer;  // optional; once the format is known
};

// The starter the session calls at an accepted press. It only starts the capture thread; every
// call back into the session happens there. The handle's stop asks the thread to end and waits
// for it; once it returns, no stream callback of the capture is running or will run. Both
// `deps.shell` and `deps.host` must outlive every capture started.
CaptureStarter make_microphone_capture_starter(CaptureThreadDeps deps);

}  // namespace sondrel::dictation
