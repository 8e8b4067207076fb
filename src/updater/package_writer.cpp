#include "updater/package_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"

namespace sondrel::updater {

Result<void> DiskPackageWriter::create_directory(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int err = errno;
  struct stat st;
  if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return make_error(os_error(err));
}

Result<int> DiskPackageWriter::create_file(const std::filesystem::path& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return make_error(os_error(errno));
  // The umask must not take the execute bit off the program.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return make_error(os_error(err));
  }
  return fd;
}

Result<void> DiskPackageWriter::write(int fd, std::string_view bytes) {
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

Result<void> DiskPackageWriter::sync_and_close(int fd) {
  int synced = ::fsync(fd);
  int err = errno;
  int closed = ::close(fd);
  if (synced != 0) return make_error(os_error(err));
  if (closed != 0) return make_error(os_error(errno));
  return {};
}

void DiskPackageWriter::abandon(int fd) { ::close(fd); }

Result<void> DiskPackageWriter::sync_directory(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return make_error(os_error(errno));
  int synced = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (synced != 0) return make_error(os_error(err));
  return {};
}

}  // namespace sondrel::updater
