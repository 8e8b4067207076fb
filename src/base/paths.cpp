#include "base/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/files.hpp"

namespace sondrel {

namespace fs = std::filesystem;

struct Paths::TempFolder {
  std::mutex mutex;
  std::optional<fs::path> path;  // guarded by `mutex`
};

namespace {

// The base-directory rules ignore relative values: they would depend on the working folder.
std::optional<fs::path> absolute_variable(const EnvLookup& lookup, std::string_view name) {
  std::optional<std::string> value = lookup(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

Result<fs::path> private_folder_in_runtime_dir(const fs::path& runtime_dir) {
  fs::path folder = runtime_dir / kAppIdentifier;
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits from it. Nobody else can enter the runtime folder, so the
    // folder cannot have been swapped since.
    if (::chmod(folder.c_str(), 0700) != 0) return make_error(os_error(errno));
  } else if (errno != EEXIST) {
    return make_error(os_error(errno));
  }

  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return make_error(os_error(errno));
  struct stat st;
  int stat_result = ::fstat(fd, &st);
  int err = errno;
  ::close(fd);
  if (stat_result != 0) return make_error(os_error(err));
  if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    return make_error("temporary folder " + folder.string() + " is not private to this user");
  }
  return folder;
}

Result<fs::path> fresh_folder_in_tmp() {
  std::string pattern = "/tmp/" + std::string(kAppIdentifier) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return make_error(os_error(errno));
  return fs::path(pattern);
}

}  // namespace

Result<void> check_path_piece(std::string_view piece) {
  if (piece.empty() || piece == "." || piece == ".." ||
      piece.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return make_error(std::string(kUnsafePathPiece));
  }
  return {};
}

Paths::Paths(const EnvLookup& lookup) : temp_(std::make_shared<TempFolder>()) {
  if (auto data_home = absolute_variable(lookup, "XDG_DATA_HOME")) {
    data_dir_ = *data_home / kAppIdentifier;
  } else if (auto home = absolute_variable(lookup, "HOME")) {
    data_dir_ = *home / ".local" / "share" / kAppIdentifier;
  }
  runtime_dir_ = absolute_variable(lookup, "XDG_RUNTIME_DIR");
}

Paths Paths::from_environment() {
  return Paths([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

Result<fs::path> Paths::data_dir() const {
  if (!data_dir_) return make_error(std::string(kUnknownPath));
  return *data_dir_;
}

Result<fs::path> Paths::local_data_dir() const { return data_dir(); }

Result<fs::path> Paths::settings_file() const {
  return SONDREL_TRY(data_dir()) / kSettingsFileName;
}

Result<fs::path> Paths::recent_history_file() const {
  return SONDREL_TRY(data_dir()) / kRecentHistoryFileName;
}

Result<fs::path> Paths::device_id_file() const {
  return SONDREL_TRY(data_dir()) / kDeviceIdFileName;
}

Result<fs::path> Paths::meetings_dir() const {
  return SONDREL_TRY(data_dir()) / kMeetingsFolderName;
}

Result<fs::path> Paths::user_meetings_dir(std::string_view user_id) const {
  SONDREL_TRY(check_path_piece(user_id));
  return SONDREL_TRY(meetings_dir()) / user_id;
}

Result<fs::path> Paths::sync_state_file(std::string_view user_id) const {
  return SONDREL_TRY(user_meetings_dir(user_id)) / kSyncStateFileName;
}

Result<fs::path> Paths::meeting_dir(std::string_view user_id, std::string_view meeting_id) const {
  SONDREL_TRY(check_path_piece(meeting_id));
  return SONDREL_TRY(user_meetings_dir(user_id)) / meeting_id;
}

Result<fs::path> Paths::meeting_file(std::string_view user_id, std::string_view meeting_id) const {
  return SONDREL_TRY(meeting_dir(user_id, meeting_id)) / kMeetingFileName;
}

Result<fs::path> Paths::models_dir() const {
  return SONDREL_TRY(local_data_dir()) / kModelsFolderName;
}

Result<fs::path> Paths::tools_dir() const { return SONDREL_TRY(data_dir()) / kToolsFolderName; }

Result<fs::path> Paths::temp_dir() const {
  std::lock_guard lock(temp_->mutex);
  if (temp_->path) return *temp_->path;
  fs::path folder = SONDREL_TRY(runtime_dir_ ? private_folder_in_runtime_dir(*runtime_dir_)
                                             : fresh_folder_in_tmp());
  temp_->path = folder;
  return folder;
}

}  // namespace sondrel
