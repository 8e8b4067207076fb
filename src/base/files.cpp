#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sondrel {

namespace fs = std::filesystem;

Error os_error(int err) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be into `buffer`.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return Error{text, error_code_of_errno(err)};
}

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }

  // Closing reports the last deferred write error on some file systems, so it is checked.
  Result<void> close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return make_error(os_error(errno));
    return {};
  }

 private:
  int fd_;
};

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return make_error(os_error(errno));
  FileDescriptor dir(fd);
  if (::fsync(dir.get()) != 0) return make_error(os_error(errno));
  return dir.close();
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

Result<void> write_temp_file(const fs::path& temp, std::string_view bytes) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error(os_error(errno));
  FileDescriptor file(fd);
  auto written = [&]() -> Result<void> {
    SONDREL_TRY(write_all(file.get(), bytes));
    if (::fsync(file.get()) != 0) return make_error(os_error(errno));
    return file.close();
  }();
  if (!written) ::unlink(temp.c_str());
  return written;
}

Result<void> make_directory(const fs::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == ENOENT && path.has_relative_path() && path.has_parent_path()) {
    SONDREL_TRY(make_directory(path.parent_path(), mode));
    if (::mkdir(path.c_str(), mode) == 0) return {};
    err = errno;
  }
  if (err == EEXIST) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  return make_error(os_error(err));
}

}  // namespace

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes,
                                   std::string_view temp_name) {
  std::string default_temp_name = target.filename().string() + ".tmp";
  if (temp_name.empty()) temp_name = default_temp_name;
  if (!is_plain_file_name(target.filename().native()) || !is_plain_file_name(temp_name) ||
      temp_name == target.filename().native()) {
    return make_error(os_error(EINVAL));
  }
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  fs::path temp = folder / temp_name;

  SONDREL_TRY(write_temp_file(temp, bytes));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return make_error(os_error(err));
  }
  return sync_folder(folder);
}

Result<std::string> read_file(const fs::path& path, ReadFileOptions options) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(os_error(errno));
  FileDescriptor file(fd);
  const size_t limit = options.max_bytes.value_or(SIZE_MAX);

  std::string content;
  struct stat st;
  if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<uintmax_t>(st.st_size) > limit) return make_error(os_error(EFBIG));
    content.reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error(errno));
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > limit - content.size()) return make_error(os_error(EFBIG));
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

Result<void> ensure_directory(const fs::path& path, mode_t mode) {
  if (path.empty()) return make_error(os_error(ENOENT));
  fs::path normal = path.lexically_normal();
  // "a/b/" names the folder "a/b"; mkdir would otherwise see an empty last component.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return make_directory(normal, mode);
}

}  // namespace sondrel
