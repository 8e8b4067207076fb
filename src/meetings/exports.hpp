#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/asio.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "meetings/meeting_store.hpp"
#include "platform/file_system.hpp"
#include "shell/shell.hpp"

// Keeping a meeting outside the application: its recording, or a document the web UI made (a
// PDF summary, a text transcript), saved wherever the user picks.
namespace sondrel::meetings {

inline constexpr std::string_view kAudioNotHere = "This meeting's audio isn't on this computer.";
inline constexpr std::string_view kCouldntSaveFile = "Couldn't save the file.";
inline constexpr std::string_view kCouldntSaveAudioThere = "Couldn't save the audio there.";
inline constexpr std::string_view kCouldntMakeFile = "Couldn't make the file.";
inline constexpr std::string_view kCouldntSaveFileThere = "Couldn't save the file there.";
inline constexpr std::string_view kDefaultExportName = "Meeting notes";
inline constexpr size_t kMaxExportNameChars = 120;
inline constexpr uint64_t kMaxDocumentBytes = 52'428'800;

// Control characters (U+0000-U+001F, U+007F-U+009F), / \ < > | ? * and the double quotation
// mark become "-"; everything else stays.
std::string sanitize_file_name(std::string_view text);
// The proposed file name: ":" as " -", sanitized, trimmed, leading and trailing dots gone, cut to
// 120 characters and trimmed again, "Meeting notes" when nothing is left; then "." and the
// extension.
std::string export_file_name(std::string_view title, std::string_view extension);
// The chosen path with the wanted extension: kept when its own equals it ignoring ASCII case,
// otherwise the text after the file name's last dot replaced, or ".extension" appended.
std::filesystem::path with_export_extension(const std::filesystem::path& chosen,
                                            std::string_view extension);

// Each "%" and two hexadecimal digits become that byte; anything else stays as it is.
std::string percent_decode(std::string_view text);

// The system's save dialog (one filter, the default name filled in), waited for on the blocking
// pool: the chosen local path with its extension fixed, none when cancelled (or when the answer
// is no local path), or "Couldn't save the file." when there is no dialog or it failed.
Task<Result<std::optional<std::filesystem::path>>> pick_save_path(Runtime* runtime,
                                                                  shell::FileDialogs* dialogs,
                                                                  std::string default_name,
                                                                  std::string filter_name,
                                                                  std::string extension);

// A document the web UI sent, checked: its extension, filter name and proposed file name.
struct DocumentExport {
  std::string extension;
  std::string filter_name;
  std::string default_name;
};
// Raw bytes only; "x-file-type" exactly "pdf" (a body starting "%PDF-") or "txt" (UTF-8); at
// most 52,428,800 bytes; the name from the percent-decoded "x-file-name". Any failure is
// "Couldn't make the file.".
Result<DocumentExport> check_document(const std::optional<shell::CommandRequest::RawBody>& raw);

// Writes `bytes` (or copies the file `source`) to `target` through a new file beside it, renamed
// over it once whole, so a save that fails part-way leaves a file already there as it was. Only a
// folder that refuses a new file is written in place. New files get the user's default
// permissions.
Result<void> save_bytes(platform::FileSystem& files, const std::filesystem::path& target,
                        std::string_view bytes);
Result<void> save_copy(platform::FileSystem& files, const std::filesystem::path& target,
                       const std::filesystem::path& source);

// The commands; true when written, false when the dialog was cancelled.
Task<Result<bool>> meeting_save_audio(MeetingStore* store, Runtime* runtime, shell::Shell* app,
                                      std::optional<std::string> user_id, std::string id);
Task<Result<bool>> meeting_save_file(platform::FileSystem* files, Runtime* runtime,
                                     shell::Shell* app,
                                     std::optional<shell::CommandRequest::RawBody> raw);

}  // namespace sondrel::meetings
