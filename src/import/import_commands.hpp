#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "bridge/dispatcher.hpp"
#include "import/import_job.hpp"
#include "meetings/meeting_store.hpp"

// The start commands of an import: the guards, the file's check, the new meeting, the slot and
// the job.
namespace sondrel::import {

inline constexpr std::string_view kVantorOff = "vantor-off";
inline constexpr std::string_view kSignInToImport = "Sign in to import a recording.";
inline constexpr std::string_view kStopRecordingFirst = "Stop the meeting you're recording first.";
inline constexpr std::string_view kAnotherImport = "Another recording is already importing.";
inline constexpr std::string_view kPasteHttpLink =
    "Paste a link that starts with http:// or https://.";
inline constexpr uint64_t kLargestDirectUpload = 104'857'600;

struct ImportPermission {
  std::string user_id;
  meetings::MeetingMode mode = meetings::MeetingMode::local;
};

// The mode, the local engine for "local" and "hybrid" (before the sign-in), the sign-in, and no
// meeting recording that is not already stopping.
Result<ImportPermission> check_import_allowed(const ImportServices& services,
                                              std::string_view mode);

// The file name without its last extension, invalid UTF-8 replaced by U+FFFD; a name whose only
// dot is its first character stays whole.
std::string import_title(const std::filesystem::path& path);

// The file's birth time in Unix milliseconds (0 before 1970); `now_ms` where the file system
// keeps none or the file cannot be read.
uint64_t import_created_at_ms(const std::filesystem::path& path, uint64_t now_ms);

// The file a cloud import uploads as it is: the path itself for an audio-list extension and at
// most 100 MiB, read again from the file system; else none.
std::optional<std::filesystem::path> direct_upload_path(const std::filesystem::path& path);

struct ImportLink {
  std::string normalized;  // scheme and host in lower case, "/" for an empty path
  std::string title;       // the host without its leading "www."s
};
// A pasted link: trimmed, parsed, http or https with a host.
Result<ImportLink> parse_import_link(std::string_view text);

// Replies the new meeting's id at once; the job runs on the runtime.
Result<std::string> import_audio_start(const ImportServices& services, shell::Shell* app,
                                       const std::string& path, std::string_view mode);

void register_import_commands(bridge::CommandRegistry& registry, const ImportServices& services);

}  // namespace sondrel::import
