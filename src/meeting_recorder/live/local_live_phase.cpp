#include "meeting_recorder/live/local_live_phase.hpp"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/log.hpp"
#include "import/sound_tag.hpp"
#include "offline/local_context.hpp"
#include "offline/local_transcription.hpp"

namespace sondrel::meeting_recorder {
namespace {

uint64_t magnitude_sum(std::span<const int16_t> samples) {
  uint64_t sum = 0;
  for (int16_t sample : samples) sum += static_cast<uint64_t>(std::abs(static_cast<int>(sample)));
  return sum;
}

Task<void> transcribe_piece(LocalTranscriber& local, const std::string& hints, LocalPiece piece,
                            LiveTranscriptOutput& output) {
  if (piece_loudness(piece.samples) <= kSilentPieceLoudness) co_return;
  Result<std::string> wav = offline::encode_wav_pcm16(piece.samples, kRecorderRate, 1);
  if (!wav) {
    // The live transcript is the meeting's only one: the gap stays visible.
    output.save_live_paragraph(piece.start(), piece.end(), std::nullopt);
    co_return;
  }
  Result<std::string> text = co_await local.transcribe_local_chunk(std::move(*wav), hints);
  if (!text) {
    log_failure("Meetings", "Live transcription failed: " + text.error().message);
    output.save_live_paragraph(piece.start(), piece.end(), std::nullopt);
    co_return;
  }
  output.save_live_paragraph(piece.start(), piece.end(), import::strip_sound_tag(std::move(*text)));
}

}  // namespace

std::string EngineLocalTranscriber::recognition_hints(shell::Shell* app) {
  if (app == nullptr) return {};
  return offline::build_recognition_hints(offline::load_local_context(engine_, *app));
}

Task<Result<std::string>> EngineLocalTranscriber::transcribe_local_chunk(std::string wav,
                                                                         std::string hints) {
  return offline::transcribe_local_chunk(engine_, std::move(wav), std::move(hints));
}

std::optional<LocalPiece> LocalPieceCutter::add(std::span<const int16_t> chunk) {
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  const size_t n = buffer_.size();
  if (n > kLongestPiece) return take();
  if (n >= kShortestPausedPiece &&
      magnitude_sum(std::span(buffer_).last(kPauseWindow)) < kPauseMagnitudeSum) {
    return take();
  }
  return std::nullopt;
}

std::optional<LocalPiece> LocalPieceCutter::finish() {
  if (buffer_.empty()) return std::nullopt;
  return take();
}

LocalPiece LocalPieceCutter::take() {
  LocalPiece piece{.first_sample = samples_cut_, .samples = std::move(buffer_)};
  samples_cut_ += piece.samples.size();
  buffer_ = {};
  return piece;
}

double piece_loudness(std::span<const int16_t> samples) {
  uint64_t squares = 0;
  for (int16_t sample : samples) {
    squares += static_cast<uint64_t>(static_cast<int64_t>(sample) * sample);
  }
  const double n = static_cast<double>(std::max<size_t>(samples.size(), 1));
  return std::sqrt(static_cast<double>(squares) / n) / 32768.0;
}

Task<std::optional<Chunk>> next_chunk(Runtime& runtime,
                                      std::shared_ptr<ChannelReceiver<Chunk>> chunks) {
  // Named first: g++ 12 corrupts a capturing closure built inside the co_await expression.
  auto receive = [chunks] { return chunks->receive(); };
  co_return co_await run_blocking(runtime, std::move(receive));
}

Task<void> run_local_live_phase(Runtime& runtime, LocalTranscriber& local, shell::Shell* app,
                                ChannelReceiver<Chunk> chunks, LiveTranscriptOutput& output) {
  const std::string hints = local.recognition_hints(app);
  auto receiver = std::make_shared<ChannelReceiver<Chunk>>(std::move(chunks));
  LocalPieceCutter cutter;
  for (;;) {
    // Chunks wait in the channel while a piece is transcribed.
    std::optional<Chunk> chunk = co_await next_chunk(runtime, receiver);
    std::optional<LocalPiece> piece = chunk ? cutter.add(*chunk) : cutter.finish();
    if (piece) co_await transcribe_piece(local, hints, std::move(*piece), output);
    if (!chunk) co_return;
  }
}

}  // namespace sondrel::meeting_recorder
