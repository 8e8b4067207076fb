#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "base/async/unbounded_channel.hpp"
#include "base/runtime.hpp"
#include "base/websocket.hpp"
#include "realtime_speech/finalization.hpp"
#include "realtime_speech/speech_context.hpp"

// One online dictation as one realtime speech session: the token, the socket, the audio sender
// and the receive loop that turns the service's messages into live transcripts and committed
// segments until the socket ends.
//
// Threads: both tasks of a session run on the context's runtime. They share SessionFlags
// (atomics) and PartialState (its lock); the socket allows the one reader (the session task) and
// the one writer (the sender) side by side.
namespace sondrel::realtime_speech {

using SpeechPcmBlock = std::vector<int16_t>;
using SpeechAudioReceiver = UnboundedChannel<SpeechPcmBlock>::Receiver;

// Spawns the session of `session_id` as a detached task on the context's runtime and returns at
// once. It reports only through events, timing records and log lines; every way it ends leaves
// the session final (the finalized-session mark raised to `session_id`).
void run_cloud_dictation_session(std::shared_ptr<const SpeechContext> context,
                                 SpeechAudioReceiver audio, uint32_t input_rate, uint16_t channels,
                                 uint64_t session_id);

// The session itself, for callers that await it.
Task<void> cloud_dictation_session(std::shared_ptr<const SpeechContext> context,
                                   SpeechAudioReceiver audio, uint32_t input_rate,
                                   uint16_t channels, uint64_t session_id);

// What the audio sender of one session works with.
struct AudioStreamParams {
  std::shared_ptr<const SpeechContext> context;
  std::shared_ptr<WebSocket> socket;
  SpeechAudioReceiver audio;
  uint64_t session_id = 0;
  uint32_t input_rate = 0;
  uint16_t channels = 0;
  uint32_t send_rate = 0;
  int64_t finalize_timeout_ms = 0;
  std::shared_ptr<SessionFlags> flags;
  std::shared_ptr<PartialState> partial;
};

// The sender: streams the channel's blocks resampled to `send_rate` until the channel closes,
// sends the final commit, makes the session final at once when everything was committed, sleeps
// the finalize time-out, falls back to the latest partial, then closes its half. A stop request
// on `stop` ends it at its next step without closing anything.
Task<void> stream_dictation_audio(AudioStreamParams params, std::stop_token stop);

}  // namespace sondrel::realtime_speech
