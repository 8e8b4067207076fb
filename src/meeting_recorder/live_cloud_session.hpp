#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/websocket.hpp"
#include "meeting_recorder/channel.hpp"
#include "meeting_recorder/live_transcript_output.hpp"
#include "meeting_recorder/recorder_audio.hpp"
#include "shell/shell.hpp"

namespace sondrel::account_gate {
class AccountGate;
}

// The live transcript of a "cloud" meeting: realtime speech sessions over the service's socket,
// each opened with a live token from the meetings API and reopened while the recording goes on.
namespace sondrel::meeting_recorder {

// 16 kHz mono samples, 1600 per unpaused 100 ms tick of the recorder.
using Chunk = std::vector<int16_t>;

inline constexpr std::string_view kLiveTokenOperation = "live-token";
inline constexpr std::string_view kLiveTokenUnreachable =
    "Live transcript unavailable: couldn't reach Sondrel.";
inline constexpr std::string_view kLiveTranscriptContinues =
    " The recording continues and is transcribed when you stop.";
inline constexpr std::string_view kLiveTranscriptPaused =
    "Live transcript paused: Sondrel couldn't connect. The recording continues and is "
    "transcribed when you stop.";

// What the cloud path reaches of the application. Everything must outlive the phase.
struct CloudLiveDeps {
  Runtime& runtime;                 // the token request goes out on its blocking pool
  Clock& clock;                     // every wait of the phase
  account_gate::AccountGate& gate;  // authorises the token request
  shell::Shell& app;                // "language" and the keyterms, read once at the start
  std::string speech_base;          // scheme and host of the speech service, "wss://..."
  // Opens the service's socket; connect_websocket when empty.
  std::function<Task<Result<std::unique_ptr<WebSocket>>>(std::string url)> open_socket;
};

// "{base}/v1/speech-to-text/realtime?" and the meeting query: model_id, audio_format, token,
// commit_strategy, vad_silence_threshold_secs, include_timestamps, language_code (trimmed; left
// out for an automatic language), then one keyterms pair per term.
std::string meeting_realtime_stt_url(std::string_view service_base, std::string_view token,
                                     std::string_view language,
                                     const std::vector<std::string>& keyterms);

// The audio message's text, keys in ascending byte order; "previous_text" only when `previous`
// is a non-empty text.
std::string meeting_audio_message(std::span<const int16_t> samples, bool commit,
                                  std::optional<std::string_view> previous);

// Sends meeting_audio_message as one text frame.
Task<Result<void>> send_meeting_audio_chunk(WebSocket& socket, std::span<const int16_t> samples,
                                            bool commit, std::optional<std::string> previous);

// "language" from "settings.json" when it is a text, else "en".
std::string meeting_language_setting(shell::Shell& app);

// The sample index of `seconds` on a 16 kHz clock, clamped to [low, high] in floating point
// before the conversion, so that no time a service sends can overflow it; none for NaN.
std::optional<uint64_t> clamped_sample_index(double seconds, uint64_t low, uint64_t high);

// The live phase of a "cloud" meeting, from the first chunk until the phase is over: the channel
// closed and the last session ended, the draining after a refusal ended with the channel, or the
// socket address refused by the client (the channel is dropped then). Paragraphs, the live line
// and notices go to `out` only. `chunks` is read by a thread of the phase's own while it runs
// and must not be touched by anybody else meanwhile.
Task<void> run_cloud_live_phase(const CloudLiveDeps& deps, ChannelReceiver<Chunk>& chunks,
                                LiveTranscriptOutput& out);

}  // namespace sondrel::meeting_recorder
