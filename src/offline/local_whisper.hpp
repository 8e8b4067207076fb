#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "offline/wav_reader.hpp"

// The in-process Whisper recognizer: the model file loaded with whisper.cpp, and one recognition
// of a WAV image on a blocking thread, stopped from outside by an engine stop, a new dictation
// press or its own time limit.
namespace sondrel::offline {

class WhisperModel;

inline constexpr std::string_view kWhisperContextFailed = "Failed to create a new whisper context.";
inline constexpr std::string_view kWhisperStateFailed = "Failed to create a new whisper state.";
inline constexpr std::string_view kWhisperRunFailedPrefix =
    "Whisper transcription failed or was cancelled: ";
inline constexpr std::string_view kWhisperCancelledOrTimedOut =
    "Whisper transcription cancelled or timed out. Nothing was pasted.";
inline constexpr std::chrono::seconds kWhisperTimeLimit{60};

// Each sample times 1/32768.
std::vector<float> pcm16_to_f32(std::span<const int16_t> samples);

// What the recognizer is told by the hint text: a language whisper.cpp knows (else none, which is
// automatic detection) and the initial prompt (else none). Text that is not a JSON object reads
// as an empty one.
struct WhisperHints {
  std::optional<std::string> language;
  std::optional<std::string> initial_prompt;
};
WhisperHints read_whisper_hints(std::string_view hints);

// The segments' texts joined with nothing between them, invalid UTF-8 replaced, trimmed.
std::string join_whisper_segments(const std::vector<std::string>& segments);

// The reset epoch of a dictation, as its run started and as it is now.
struct ResetEpochWatch {
  uint64_t epoch = 0;
  std::function<uint64_t()> current;  // cheap and never blocking; called while the library works
};

// What a recognition is stopped by. The counters and the clock outlive the run.
struct WhisperCancellation {
  const std::atomic<uint64_t>* engine_generation = nullptr;
  uint64_t generation = 0;
  std::optional<ResetEpochWatch> reset_epoch;  // none: a press never stops it
  const Clock* clock = nullptr;
  Clock::SteadyTime started{};  // taken just before the recognizer starts
};

// True when the generation or the epoch moved, or more than 60 s have passed since the start.
bool whisper_should_abort(const WhisperCancellation& cancel);

// Loads the model with GPU use off; kWhisperContextFailed for a file the library cannot load, and
// also for one whose records run past its end (which the library would take for an empty model).
// Routes the library's log into the application's the first time.
Result<std::shared_ptr<WhisperModel>> load_whisper_model(const std::filesystem::path& path);

// One recognition on a blocking thread. `cancel.started` is set here.
Result<std::string> whisper_transcribe(const std::shared_ptr<WhisperModel>& model,
                                       std::string_view wav, std::string_view hints,
                                       WhisperCancellation cancel);

}  // namespace sondrel::offline
