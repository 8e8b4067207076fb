#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/sha256.hpp"
#include "offline/catalog.hpp"
#include "offline/local_servers.hpp"  // kCancelled

namespace sondrel::shell {
class Shell;
}

// Model files arrive complete and verified: {id} is the complete file, {id}.partial grows while
// it downloads, and {id}.verified (the manifest's digest, nothing else) marks a complete file
// whose digest was checked, so that later setups need not hash it again.
namespace sondrel::offline {

class Engine;

inline constexpr std::string_view kVerifiedExtension = ".verified";
inline constexpr uint64_t kHashBlockBytes = 8 * 1024 * 1024;

inline constexpr std::string_view kDownloadUnreachable =
    "Couldn\u2019t reach the download server. Turn on again to resume.";
inline constexpr std::string_view kInvalidResumedResponse = "Invalid resumed download response.";
inline constexpr std::string_view kDownloadTooLarge = "Download exceeded the expected file size.";
inline constexpr std::string_view kDownloadPaused =
    "Download paused after a connection error. Turn on to resume.";
inline constexpr std::string_view kDownloadVerificationFailed =
    "Download verification failed. The incomplete file was removed; try again.";
inline constexpr std::string_view kSavedFilesFailedVerification =
    "Saved files failed verification. Remove Vantor files and set up again.";
// A blocking task behind an asynchronous file call that failed without an answer.
inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";

// The marker's path: the complete file's path with the extension "verified".
std::filesystem::path verified_marker_path(std::filesystem::path complete);

// The digest state after at most `limit` bytes of the file, not finalized; read in blocks of
// kHashBlockBytes through one zero-filled buffer. Blocking.
Result<Sha256> sha256_file(const std::filesystem::path& path, uint64_t limit);
// sha256_file on the runtime's blocking pool.
Task<Result<Sha256>> hash_file_prefix(Runtime& runtime, std::filesystem::path path, uint64_t limit);
// The digest of the whole file as 64 lower-case hexadecimal digits.
Task<Result<std::string>> sha256_hex_of_file(Runtime& runtime, std::filesystem::path path);

// The complete file has `file.bytes` bytes and its marker holds exactly `file.sha256`.
Task<bool> is_file_verified(Runtime& runtime, std::filesystem::path complete, FileSpec file);

// For a setup that may not download: a saved file is hashed unless marked, and marked when right.
Task<Result<void>> verify_saved_file(Runtime& runtime, std::filesystem::path complete,
                                     FileSpec file);

// Brings `file` into `models_dir` complete and marked, resuming its partial file. Reports the
// phases and progress (`done_before` plus this file's bytes) for `generation`; a moved
// generation ends it with kCancelled. On failure the partial keeps every verified-so-far byte
// written, except after a failed final check, which deletes it.
Task<Result<void>> download_verified_file(Engine& engine, shell::Shell& shell, uint64_t generation,
                                          std::filesystem::path models_dir, FileSpec file,
                                          uint64_t done_before);

}  // namespace sondrel::offline
