#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/async/unbounded_channel.hpp"
#include "shell/shell.hpp"

// One local dictation: the microphone's blocks arrive through a channel, the session keeps them
// within the pipeline's recording limit, cuts chunks at pauses for a chunked pipeline, has the
// local speech server turn them into text at the end, and hands that text to the finishing
// pipeline as one segment and a raised finalized mark. It runs as one task on the runtime.
namespace sondrel::offline {

class Engine;

using PcmSamples = std::vector<int16_t>;
using PcmChannel = UnboundedChannel<PcmSamples>;

inline constexpr std::string_view kOfflineDictationCancelled = "Offline dictation cancelled.";
inline constexpr uint64_t kChunkMinimumSeconds = 8;
inline constexpr uint64_t kQuietMeanLimit = 199;  // a mean absolute value at most this is a pause
inline constexpr std::chrono::seconds kChunkDeadline{4};

// What a local session reaches of the dictation session; src/app implements it on the running
// session. Every call returns at once and may come from any thread.
class DictationLink {
 public:
  virtual ~DictationLink() = default;
  virtual uint64_t reset_epoch() = 0;
  virtual uint64_t current_session_id() = 0;
  // The command and translate flags the press of `session_id` recorded.
  struct Flags {
    bool command = false;
    bool translate = false;
  };
  virtual Flags session_flags(uint64_t session_id) = 0;
  virtual void push_transcript_segment(uint64_t session_id, std::string text) = 0;
  // An atomic maximum: the mark never goes down.
  virtual void raise_finalized_session(uint64_t session_id) = 0;
};

// What every local session is started with; the engine and the shell outlive the sessions, the
// link is shared with them.
struct OfflineDictationApp {
  Engine& engine;
  shell::Shell& shell;
  std::shared_ptr<DictationLink> dictation;
};

// Starts a session for `session_id` on the runtime and returns the sending end of its audio;
// dropping every sender ends the recording.
PcmChannel::Sender spawn_offline_dictation(OfflineDictationApp app, uint32_t sample_rate,
                                           uint16_t channels, uint64_t session_id);

// Appends `block`, cut to the room left below `limit` rounded down to whole frames; true when
// the limit is now reached.
bool append_capped_samples(PcmSamples& samples, std::span<const int16_t> block, uint64_t limit,
                           uint16_t channels);

// "1 minute", "{n} minutes" for a multiple of 60, otherwise "{n} seconds".
std::string format_listening_limit(uint64_t seconds);

// The owner is signed in, the phase "ready", and the selected pipeline has a cleanup model or is
// direct: meeting AI may use the local engine.
bool local_meeting_ai_ready(Engine& engine);

// Whether the last half second of `samples` (all channels) is quiet enough to cut a chunk there,
// once at least 8 s lie after `chunk_start`.
bool is_pause_cut(std::span<const int16_t> samples, size_t chunk_start, uint32_t sample_rate,
                  uint16_t channels);

}  // namespace sondrel::offline
