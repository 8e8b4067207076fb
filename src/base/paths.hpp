#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace sondrel {

// Names the application data folder.
inline constexpr std::string_view kAppIdentifier = "com.kavrint.sondrel";

// The failure when no data folder can be named (no usable XDG_DATA_HOME or HOME).
inline constexpr std::string_view kUnknownPath = "unknown path";
// The failure for a user or meeting id that cannot name a folder of its own.
inline constexpr std::string_view kUnsafePathPiece = "unsafe path component";

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kRecentHistoryFileName = "recent.jsonl";
inline constexpr std::string_view kDeviceIdFileName = "native-auth-device-id";
inline constexpr std::string_view kMeetingsFolderName = "meetings";
inline constexpr std::string_view kMeetingFileName = "meeting.json";
inline constexpr std::string_view kMeetingTempFileName = "meeting.json.tmp";
inline constexpr std::string_view kSyncStateFileName = ".sync.json";
inline constexpr std::string_view kSyncStateTempFileName = ".sync.json.tmp";
inline constexpr std::string_view kModelsFolderName = "vantor-v1";
inline constexpr std::string_view kToolsFolderName = "tools";

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Succeeds when `piece` names exactly one entry inside its folder: not empty, not "." or "..", no
// "/" and no NUL. Ids that come from the web UI or the network pass through this before they
// become part of a path.
Result<void> check_path_piece(std::string_view piece);

// Every path the application uses, built in one place from the environment it was given.
// The data folder is $XDG_DATA_HOME/com.kavrint.sondrel, else
// $HOME/.local/share/com.kavrint.sondrel; an empty or relative value counts as unset. The
// application data folder and the local data folder are the same folder here. Nothing is created on
// disk except by `temp_dir`.
//
// Copies share the temporary folder once it is made. Thread-safe.
class Paths {
 public:
  explicit Paths(const EnvLookup& lookup);
  static Paths from_environment();

  Result<std::filesystem::path> data_dir() const;
  Result<std::filesystem::path> local_data_dir() const;

  Result<std::filesystem::path> settings_file() const;
  Result<std::filesystem::path> recent_history_file() const;
  Result<std::filesystem::path> device_id_file() const;
  Result<std::filesystem::path> meetings_dir() const;
  // meetings/<user id>: one account's meetings, and its sync state file.
  Result<std::filesystem::path> user_meetings_dir(std::string_view user_id) const;
  Result<std::filesystem::path> sync_state_file(std::string_view user_id) const;
  // meetings/<user id>/<meeting id>, and the meeting's document in it.
  Result<std::filesystem::path> meeting_dir(std::string_view user_id,
                                            std::string_view meeting_id) const;
  Result<std::filesystem::path> meeting_file(std::string_view user_id,
                                             std::string_view meeting_id) const;
  Result<std::filesystem::path> models_dir() const;
  Result<std::filesystem::path> tools_dir() const;

  // A folder only this user can enter: $XDG_RUNTIME_DIR/com.kavrint.sondrel, made 0700 when
  // missing and refused when it is not a real folder owned by this user with mode 0700; without
  // a usable XDG_RUNTIME_DIR, a fresh /tmp/com.kavrint.sondrel-XXXXXX from mkdtemp. Made on the
  // first call; later calls give the same folder.
  Result<std::filesystem::path> temp_dir() const;

 private:
  struct TempFolder;

  std::optional<std::filesystem::path> data_dir_;
  std::optional<std::filesystem::path> runtime_dir_;
  std::shared_ptr<TempFolder> temp_;
};

}  // namespace sondrel
