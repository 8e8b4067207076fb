#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

// The few file operations that the meeting store, the recorder and the audio worker need, behind
// one interface, so that a test can fail any one of them on purpose. Every failure is the
// operating system's own text for its errno (os_error), with the errno's code.
namespace sondrel::platform {

// The kinds of operation, as a fault can be aimed at them.
enum class FileOp : uint8_t {
  open,      // open or create a file
  write,     // write at the file's position
  write_at,  // positioned write
  sync,      // fsync of a file or of a folder
  close,     // closing reports deferred write errors on some file systems
  rename,
  remove,  // a file or an empty folder
  make_folder,
  list_folder,
  status,
  read,     // a whole file
  read_at,  // a positioned read from an open file
};
std::string_view file_op_name(FileOp op);

enum class OpenMode : uint8_t {
  create_truncate,   // write-only; created 0600 when missing, emptied when present
  create_exclusive,  // write-only; fails with EEXIST when present
  read_write,        // existing file only
  append,            // write-only, created 0600 when missing
  // For files the user keeps outside the application (exports): created with the user's
  // default permissions, 0666 less the umask.
  create_exclusive_shared,  // as create_exclusive
  create_truncate_shared,   // as create_truncate
  read_only,                // existing file only
};

struct FileStatus {
  bool regular = false;
  bool folder = false;
  uint64_t size = 0;
  uint64_t inode = 0;
  int64_t modified_ms = 0;  // Unix milliseconds
  int64_t changed_ns = 0;   // the last change of the file or its metadata, Unix nanoseconds
};

// An open file; owned by whoever opened it, who closes it exactly once.
struct FileHandle {
  int fd = -1;
};

// Threads: any; the operations keep no state between calls (the fake's journal has its lock).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Result<FileHandle> open(const std::filesystem::path& path, OpenMode mode) = 0;
  // Writes all of `bytes`.
  virtual Result<void> write(FileHandle file, std::string_view bytes) = 0;
  virtual Result<void> write_at(FileHandle file, uint64_t offset, std::string_view bytes) = 0;
  virtual Result<void> sync(FileHandle file) = 0;
  virtual Result<void> close(FileHandle file) = 0;
  // Makes the folder's entries (a rename, a new file) durable.
  virtual Result<void> sync_folder(const std::filesystem::path& folder) = 0;
  virtual Result<void> rename(const std::filesystem::path& from,
                              const std::filesystem::path& to) = 0;
  // A file, or an empty folder.
  virtual Result<void> remove(const std::filesystem::path& path) = 0;
  // One folder, 0700; an existing entry fails with EEXIST.
  virtual Result<void> make_folder(const std::filesystem::path& path) = 0;
  // The names in a folder, without "." and "..", in the file system's order.
  virtual Result<std::vector<std::string>> list_folder(const std::filesystem::path& path) = 0;
  // Follows symbolic links.
  virtual Result<FileStatus> status(const std::filesystem::path& path) = 0;
  virtual Result<std::string> read_file(const std::filesystem::path& path) = 0;
  // Up to `buffer.size()` bytes from `offset`; fewer only at the end of the file (0 there).
  virtual Result<size_t> read_at(FileHandle file, uint64_t offset, std::span<char> buffer) = 0;
};

// The machine's own file system (POSIX calls); one shared instance.
FileSystem& posix_file_system();

// Makes `path` and its missing parents folders; an existing folder is fine.
Result<void> make_folders(FileSystem& files, const std::filesystem::path& path);

// Replaces `target` with `bytes` so that a reader, or the disk after a power cut, holds either the
// old content or the new one: write `temp_name` in the target's folder, sync it, rename it over
// the target, sync the folder. When the write, a sync or the rename fails, the temporary file is
// removed (as far as that works) and the target is untouched; when only the folder sync fails,
// the new content already stands but the call fails, since it may not survive a crash.
Result<void> write_file_atomically(FileSystem& files, const std::filesystem::path& target,
                                   std::string_view bytes, std::string_view temp_name);

}  // namespace sondrel::platform
