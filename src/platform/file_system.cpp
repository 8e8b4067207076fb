#include "platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"

namespace sondrel::platform {

namespace fs = std::filesystem;

std::string_view file_op_name(FileOp op) {
  switch (op) {
    case FileOp::open:
      return "open";
    case FileOp::write:
      return "write";
    case FileOp::write_at:
      return "write_at";
    case FileOp::sync:
      return "sync";
    case FileOp::close:
      return "close";
    case FileOp::rename:
      return "rename";
    case FileOp::remove:
      return "remove";
    case FileOp::make_folder:
      return "make_folder";
    case FileOp::list_folder:
      return "list_folder";
    case FileOp::status:
      return "status";
    case FileOp::read:
      return "read";
    case FileOp::read_at:
      return "read_at";
  }
  return "unknown";
}

namespace {

tl::unexpected<Error> last_error() { return make_error(os_error(errno)); }

class PosixFileSystem final : public FileSystem {
 public:
  Result<FileHandle> open(const fs::path& path, OpenMode mode) override {
    int flags = O_CLOEXEC | O_NOFOLLOW;
    switch (mode) {
      case OpenMode::create_truncate:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
      case OpenMode::create_exclusive:
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
      case OpenMode::read_write:
        flags |= O_RDWR;
        break;
      case OpenMode::append:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
      case OpenMode::create_exclusive_shared:
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
      case OpenMode::create_truncate_shared:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
      case OpenMode::read_only:
        flags |= O_RDONLY;
        break;
    }
    const bool shared =
        mode == OpenMode::create_exclusive_shared || mode == OpenMode::create_truncate_shared;
    int fd;
    do {
      fd = ::open(path.c_str(), flags, shared ? 0666 : 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    return FileHandle{fd};
  }

  Result<void> write(FileHandle file, std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(file.fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Result<void> write_at(FileHandle file, uint64_t offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::pwrite(file.fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      bytes.remove_prefix(static_cast<size_t>(n));
      offset += static_cast<uint64_t>(n);
    }
    return {};
  }

  Result<void> sync(FileHandle file) override {
    if (::fsync(file.fd) != 0) return last_error();
    return {};
  }

  Result<void> close(FileHandle file) override {
    if (::close(file.fd) != 0 && errno != EINTR) return last_error();
    return {};
  }

  Result<void> sync_folder(const fs::path& folder) override {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    int synced = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (synced != 0) return make_error(os_error(err));
    return {};
  }

  Result<void> rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  Result<void> remove(const fs::path& path) override {
    if (::unlink(path.c_str()) == 0) return {};
    if (errno != EISDIR && errno != EPERM) return last_error();
    // unlink refuses folders (EISDIR on Linux, EPERM elsewhere); rmdir tells the real reason.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return make_error(os_error(EPERM));
    if (::rmdir(path.c_str()) != 0) return last_error();
    return {};
  }

  Result<void> make_folder(const fs::path& path) override {
    if (::mkdir(path.c_str(), 0700) != 0) return last_error();
    return {};
  }

  Result<std::vector<std::string>> list_folder(const fs::path& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return last_error();
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0) return make_error(os_error(err));
    return names;
  }

  Result<FileStatus> status(const fs::path& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return last_error();
    return FileStatus{
        .regular = S_ISREG(st.st_mode),
        .folder = S_ISDIR(st.st_mode),
        .size = static_cast<uint64_t>(st.st_size),
        .inode = static_cast<uint64_t>(st.st_ino),
        .modified_ms =
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
        .changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
    };
  }

  Result<std::string> read_file(const fs::path& path) override { return sondrel::read_file(path); }

  Result<size_t> read_at(FileHandle file, uint64_t offset, std::span<char> buffer) override {
    size_t done = 0;
    while (done < buffer.size()) {
      ssize_t n = ::pread(file.fd, buffer.data() + done, buffer.size() - done,
                          static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }
};

}  // namespace

FileSystem& posix_file_system() {
  static PosixFileSystem instance;
  return instance;
}

Result<void> make_folders(FileSystem& files, const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  if (normal.empty()) return make_error(os_error(ENOENT));
  Result<FileStatus> existing = files.status(normal);
  if (existing) {
    if (existing->folder) return {};
    return make_error(os_error(EEXIST));
  }
  if (existing.error().code != ErrorCode::not_found) return make_error(existing.error());
  if (normal.has_parent_path() && normal.parent_path() != normal) {
    SONDREL_TRY(make_folders(files, normal.parent_path()));
  }
  Result<void> made = files.make_folder(normal);
  if (!made) {
    // Made meanwhile by someone else: fine when it is a folder.
    Result<FileStatus> now = files.status(normal);
    if (now && now->folder) return {};
  }
  return made;
}

Result<void> write_file_atomically(FileSystem& files, const fs::path& target,
                                   std::string_view bytes, std::string_view temp_name) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const fs::path temp = folder / std::string(temp_name);
  if (temp_name.empty() || temp == target) return make_error(os_error(EINVAL));

  FileHandle file = SONDREL_TRY(files.open(temp, OpenMode::create_truncate));
  Result<void> written = files.write(file, bytes);
  if (written) written = files.sync(file);
  Result<void> closed = files.close(file);
  if (written && !closed) written = closed;
  if (written) written = files.rename(temp, target);
  if (!written) {
    (void)files.remove(temp);
    return written;
  }
  return files.sync_folder(folder);
}

}  // namespace sondrel::platform
