#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace sondrel {

// The operating system's own text for `err` (strerror), with nothing added, so that callers can
// pass it on as "the system's error text". Every failure below is one of these.
Error os_error(int err);

// Replaces `target` with `bytes` so that a reader, or the disk after a crash, holds either the old
// content or the new one. The bytes go to `temp_name` in the target's folder (default: the
// target's file name + ".tmp"), which is synced, renamed over the target, and then the folder is
// synced. New files are created 0600. When the write, a sync or the rename fails, the temporary
// file is removed and the target is untouched. When only the final folder sync fails, the new
// content is already in place, but the call still fails because it may not survive a crash.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                   std::string_view temp_name = {});

struct ReadFileOptions {
  // A file longer than this fails with the text of EFBIG instead of being read whole.
  std::optional<std::size_t> max_bytes;
};

// The whole content of a file (read to its end, whatever its reported size).
Result<std::string> read_file(const std::filesystem::path& path, ReadFileOptions options = {});

// Makes `path` and any missing parents a folder, each new one with `mode` (less the umask). An
// existing folder, or a symbolic link to one, is fine; any other existing file fails.
Result<void> ensure_directory(const std::filesystem::path& path, mode_t mode = 0700);

}  // namespace sondrel
