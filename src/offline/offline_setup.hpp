#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "shell/shell.hpp"

// One quality option from nothing (or part of its files) on disk to its servers running and
// checked: disk and memory checks, downloads or verification, the runtime unpacked, the servers
// started and waited for, a warm-up and the timed checks, then "ready".
namespace sondrel::offline {

class Engine;

inline constexpr uint64_t kDiskMarginBytes = uint64_t{2} << 30;
inline constexpr uint64_t kGiB = uint64_t{1} << 30;
inline constexpr std::string_view kSpeechCheckWord = "country";
inline constexpr size_t kWritingCheckMinWords = 30;
inline constexpr std::string_view kWritingSample =
    "I wanted to follow up on our conversation from yesterday and share a quick update on the "
    "project. We have finished the first round of testing and the results look promising. Could "
    "you please review the attached notes and let me know whether you have any questions before "
    "our meeting on Friday? Thanks for all your help with this work.";

inline constexpr std::string_view kFreeMoreDiskSpace =
    "Free more disk space first (download size plus 2 GB for installation).";
inline constexpr std::string_view kCloseOtherApps =
    "Close other apps to free memory, then try again.";
inline constexpr std::string_view kSpeechCheckUnexpected =
    "The local speech check returned unexpected text.";
inline constexpr std::string_view kWritingCheckIncomplete =
    "The local writing check returned incomplete text.";

// The setup's whole run; success or the failure's message (kCancelled once the generation
// moved).
Task<Result<void>> run_local_setup(Engine& engine, shell::Shell& shell, std::string pipeline_id,
                                   bool download, uint64_t generation);

// run_local_setup, then its outcome applied to the record while `generation` is current: a
// failure drops the servers and Whisper and sets "failed" with the message, either outcome
// measures the folder, emits "offline-status-changed" and, on failure, "offline-notice". The
// handle the start stored under `setup_id` is cleared whenever it is still there.
Task<void> local_setup_task(Engine& engine, shell::Shell& shell, std::string pipeline_id,
                            bool download, uint64_t generation, uint64_t setup_id);

// Spawns local_setup_task and stores its handle in the record under the state lock before the
// setup takes its first step. `generation` is the one read after the starter's own stop.
void spawn_local_setup(Engine& engine, shell::Shell& shell, std::string pipeline_id, bool download,
                       uint64_t generation);

// The number of non-empty pieces between Unicode white space.
size_t count_words(std::string_view text);

}  // namespace sondrel::offline
