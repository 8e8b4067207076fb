#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "meeting_recorder/channel.hpp"
#include "meeting_recorder/live_transcript_output.hpp"
#include "meeting_recorder/recorder_audio.hpp"
#include "meeting_recorder/recorder_hooks.hpp"
#include "shell/shell.hpp"

namespace sondrel::offline {
class Engine;
}

// The live transcript of a "local" or "hybrid" recording: the recording cut into pieces of 4 to
// 30 seconds at short pauses, each piece that is not silent transcribed by the local engine, one
// after another in recording order.
namespace sondrel::meeting_recorder {

// More than 30 s buffered: cut whatever is said.
inline constexpr size_t kLongestPiece = 479'999;
// From 4 s on, a quiet last half second (an average magnitude below 200) cuts.
inline constexpr size_t kShortestPausedPiece = 64'000;
inline constexpr size_t kPauseWindow = 8'000;
inline constexpr uint64_t kPauseMagnitudeSum = 1'600'000;
// Quieter pieces are not transcribed.
inline constexpr double kSilentPieceLoudness = 0.003;

// The local engine as the live transcript uses it.
class LocalTranscriber {
 public:
  virtual ~LocalTranscriber() = default;
  // Built once per recording from the user's local context.
  virtual std::string recognition_hints(shell::Shell* app) = 0;
  virtual Task<Result<std::string>> transcribe_local_chunk(std::string wav, std::string hints) = 0;
};

// The offline engine's own transcription, with no reset epoch: a dictation press never aborts a
// meeting's piece.
class EngineLocalTranscriber final : public LocalTranscriber {
 public:
  explicit EngineLocalTranscriber(offline::Engine& engine) : engine_(engine) {}
  std::string recognition_hints(shell::Shell* app) override;
  Task<Result<std::string>> transcribe_local_chunk(std::string wav, std::string hints) override;

 private:
  offline::Engine& engine_;
};

// One cut piece: its first sample on the recording clock and its samples.
struct LocalPiece {
  uint64_t first_sample = 0;
  std::vector<int16_t> samples;
  double start() const { return static_cast<double>(first_sample) / kRecorderRate; }
  double end() const { return static_cast<double>(first_sample + samples.size()) / kRecorderRate; }
};

// The cut rules, in their order: more than 30 s, then a pause after at least 4 s, then the end of
// the recording.
class LocalPieceCutter {
 public:
  // Appends one chunk; the piece when a rule cuts.
  std::optional<LocalPiece> add(std::span<const int16_t> chunk);
  // The recording ended: what is buffered, if anything.
  std::optional<LocalPiece> finish();

 private:
  LocalPiece take();

  std::vector<int16_t> buffer_;
  uint64_t samples_cut_ = 0;
};

// sqrt(sum of squares / max(n, 1)) / 32768.
double piece_loudness(std::span<const int16_t> samples);

// The next chunk, waited for on the blocking pool; none once the channel has closed.
Task<std::optional<Chunk>> next_chunk(Runtime& runtime,
                                      std::shared_ptr<ChannelReceiver<Chunk>> chunks);

// Takes chunks until the channel closes and cuts, transcribes and stores the pieces. A piece
// that cannot be encoded or transcribed becomes a turn without text over its span.
Task<void> run_local_live_phase(Runtime& runtime, LocalTranscriber& local, shell::Shell* app,
                                ChannelReceiver<Chunk> chunks, LiveTranscriptOutput& output);

}  // namespace sondrel::meeting_recorder
