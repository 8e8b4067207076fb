#include "offline/runtime_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/unique_fd.hpp"

namespace sondrel::offline {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyBlock = 64 * 1024;

using Fd = UniqueFd;

struct ReaderDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

Error archive_error(struct archive* a) {
  const char* text = archive_error_string(a);
  return Error{text ? text : "archive read failed"};
}

// The components of an archive path; "/" and "\" both separate (Windows-made archives use the
// second), empty and "." components drop out.
struct SplitPath {
  bool absolute = false;  // a root, a leading separator or a drive prefix
  std::vector<std::string> parts;
  std::string last;  // the last named component as written, "." and ".." included
};

SplitPath split(std::string_view path) {
  SplitPath out;
  out.absolute = (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
                 (path.size() >= 2 && path[1] == ':' &&
                  ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')));
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty()) {
      out.last = std::string(part);
      if (part != ".") out.parts.emplace_back(part);
    }
    start = end + 1;
  }
  return out;
}

// Resolves ".." against the components before it; false when it climbs above the start.
bool resolve(std::vector<std::string>& base, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    if (part == "..") {
      if (base.empty()) return false;
      base.pop_back();
    } else {
      base.push_back(part);
    }
  }
  return true;
}

bool is_file_name(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// The file name an entry lands under: the last component of a path that stays inside the folder.
Result<std::string> entry_file_name(std::string_view path, std::string_view no_name) {
  SplitPath split_path = split(path);
  std::vector<std::string> resolved;
  if (split_path.absolute || !resolve(resolved, split_path.parts)) {
    return make_error(kUnsafeArchivePath);
  }
  if (!is_file_name(split_path.last)) return make_error(no_name);
  return split_path.last;
}

// The file name a link points to. A symbolic link's target is read from the link's own folder,
// a hard link's from the top of the archive; neither may leave the archive.
Result<std::string> link_target_name(std::string_view entry_path, std::string_view target,
                                     bool symbolic) {
  SplitPath split_target = split(target);
  std::vector<std::string> base;
  if (symbolic) {
    base = split(entry_path).parts;
    if (!base.empty()) base.pop_back();
    std::vector<std::string> checked;
    if (!resolve(checked, base)) return make_error(kUnsafeArchivePath);
    base = std::move(checked);
  }
  if (split_target.absolute || !resolve(base, split_target.parts) ||
      !is_file_name(split_target.last)) {
    return make_error(kInvalidLibraryTarget);
  }
  return split_target.last;
}

fs::path installing_path(fs::path destination) {
  destination.replace_extension(kInstallingExtension);
  return destination;
}

Result<void> write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Result<void> count_bytes(ArchiveInstall& install, uint64_t more) {
  if (more > install.byte_limit - std::min(install.bytes_written, install.byte_limit)) {
    return make_error(kRuntimeArchiveTooLarge);
  }
  install.bytes_written += more;
  return {};
}

// An entry announcing more than the room left is refused before a byte of it is written; what
// is streamed is counted again as it arrives.
Result<void> check_announced(const ArchiveInstall& install, struct archive_entry* entry) {
  if (!archive_entry_size_is_set(entry)) return {};
  uint64_t room = install.byte_limit - std::min(install.bytes_written, install.byte_limit);
  if (static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) > room) {
    return make_error(kRuntimeArchiveTooLarge);
  }
  return {};
}

// Opens the temporary file for a destination, fresh, with exactly `mode`.
Result<int> open_temporary(const fs::path& temporary, unsigned mode) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(os_error(errno));
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    ::close(fd);
    return make_error(os_error(err));
  }
  return fd;
}

Result<void> finish_file(Fd& out, const fs::path& temporary, const fs::path& destination) {
  if (::fsync(out.get()) != 0) return make_error(os_error(errno));
  SONDREL_TRY(out.close());
  if (::rename(temporary.c_str(), destination.c_str()) != 0) return make_error(os_error(errno));
  return {};
}

Result<void> sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return make_error(os_error(errno));
  Fd dir(fd);
  if (::fsync(dir.get()) != 0) return make_error(os_error(errno));
  return dir.close();
}

// Only a file's own rwx bits: never setuid, setgid or sticky, never writable by others.
unsigned masked_mode(struct archive_entry* entry) {
  return static_cast<unsigned>(archive_entry_perm(entry)) & 0755u;
}

Result<void> install_zip_entries(ArchiveInstall& install, struct archive* reader) {
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) return {};
    if (status < ARCHIVE_WARN) return make_error(archive_error(reader));
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    if (name.empty() || name.ends_with('/') || name.ends_with('\\')) continue;  // a folder
    if (archive_entry_filetype(entry) == AE_IFLNK) continue;
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    unsigned mode = masked_mode(entry);
    if (mode == 0) mode = 0644;
    SONDREL_TRY(check_announced(install, entry));
    SONDREL_TRY(install_archive_file(install, name, reader, mode));
  }
}

Result<void> install_tar_entries(ArchiveInstall& install, struct archive* reader) {
  std::vector<LibraryLink> links;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return make_error(archive_error(reader));
    const char* raw = archive_entry_pathname(entry);
    if (!raw) return make_error(archive_error(reader));
    std::string path = raw;
    const char* hard = archive_entry_hardlink(entry);
    bool symbolic = !hard && archive_entry_filetype(entry) == AE_IFLNK;
    if (hard || symbolic) {
      const char* target = hard ? hard : archive_entry_symlink(entry);
      if (!target || !*target) return make_error(kInvalidLibraryLink);
      std::string name = SONDREL_TRY(entry_file_name(path, kInvalidLibraryName));
      std::string target_name = SONDREL_TRY(link_target_name(path, target, symbolic));
      links.push_back(LibraryLink{name, target_name});
      continue;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;  // folders, devices, FIFOs, sockets
    SONDREL_TRY(check_announced(install, entry));
    SONDREL_TRY(install_archive_file(install, path, reader, masked_mode(entry)));
  }
  if (links.empty()) return {};
  const size_t passes = links.size();
  for (size_t pass = 0; pass < passes; ++pass) {
    if (install.cancelled()) return make_error(kInstallCancelled);
    std::vector<LibraryLink> missing;
    for (const LibraryLink& link : links) {
      if (!install_library_link(install, link)) missing.push_back(link);
    }
    links = std::move(missing);
    if (links.empty()) return {};
  }
  return make_error(kCouldNotInstallLibraries);
}

Result<void> unpack(ArchiveInstall& install, const fs::path& archive_path, std::string_view kind) {
  Reader reader(archive_read_new());
  if (!reader) return make_error("archive reader: out of memory");
  bool zip = kind == "zip";
  if (zip) {
    // The central directory, not the local headers, says what the archive holds.
    archive_read_support_format_zip_seekable(reader.get());
  } else {
    archive_read_append_filter(reader.get(), ARCHIVE_FILTER_GZIP);
    archive_read_support_format_tar(reader.get());
  }
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), kCopyBlock) != ARCHIVE_OK) {
    return make_error(archive_error(reader.get()));
  }
  return zip ? install_zip_entries(install, reader.get())
             : install_tar_entries(install, reader.get());
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

fs::path sibling(const fs::path& target, std::string_view suffix) {
  fs::path out = target;
  out += suffix;
  return out;
}

// Puts the unpacked folder in the target's place in one step; returns where the old runtime went
// (to be removed), or none when there was none.
Result<std::optional<fs::path>> swap_in(const fs::path& staging, const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return make_error(os_error(errno));
    if (::rename(staging.c_str(), target.c_str()) != 0) return make_error(os_error(errno));
    return std::optional<fs::path>();
  }
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    return std::optional<fs::path>(staging);
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return make_error(os_error(errno));
  // A file system without the exchange: the old folder steps aside first, so for a moment there
  // is no runtime, but never a mixed one.
  fs::path aside = sibling(target, ".old");
  remove_tree(aside);
  if (::rename(target.c_str(), aside.c_str()) != 0) return make_error(os_error(errno));
  if (::rename(staging.c_str(), target.c_str()) != 0) return make_error(os_error(errno));
  return std::optional<fs::path>(aside);
}

}  // namespace

Result<void> install_archive_file(ArchiveInstall& install, std::string_view entry_path,
                                  struct archive* reader, unsigned mode) {
  if (install.cancelled()) return make_error(kInstallCancelled);
  std::string name = SONDREL_TRY(entry_file_name(entry_path, kInvalidRuntimeArchivePath));
  fs::path destination = install.folder / name;
  fs::path temporary = installing_path(destination);
  Fd out(SONDREL_TRY(open_temporary(temporary, mode)));
  std::vector<char> buffer(kCopyBlock);
  for (;;) {
    la_ssize_t n = archive_read_data(reader, buffer.data(), buffer.size());
    if (n < 0) return make_error(archive_error(reader));
    if (n == 0) break;
    SONDREL_TRY(count_bytes(install, static_cast<uint64_t>(n)));
    SONDREL_TRY(write_all(out.get(), buffer.data(), static_cast<size_t>(n)));
  }
  return finish_file(out, temporary, destination);
}

bool install_library_link(ArchiveInstall& install, const LibraryLink& link) {
  fs::path destination = install.folder / link.name;
  fs::path temporary = installing_path(destination);
  fs::path source = install.folder / link.target;
  int in_fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in_fd < 0) return false;
  Fd in(in_fd);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!count_bytes(install, static_cast<uint64_t>(st.st_size))) return false;
  Result<int> out_fd = open_temporary(temporary, static_cast<unsigned>(st.st_mode) & 0755u);
  if (!out_fd) return false;
  Fd out(*out_fd);
  std::vector<char> buffer(kCopyBlock);
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!write_all(out.get(), buffer.data(), static_cast<size_t>(n))) return false;
  }
  return finish_file(out, temporary, destination).has_value();
}

Result<void> install_runtime_archive(const fs::path& archive_path, const fs::path& target,
                                     std::string_view kind,
                                     const std::atomic<uint64_t>& engine_generation,
                                     uint64_t generation, uint64_t byte_limit) {
  if (target.has_parent_path()) SONDREL_TRY(ensure_directory(target.parent_path()));
  const fs::path staging = sibling(target, kInstallingExtension);
  // Leftovers of an install that was killed: never part of any runtime.
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec) return make_error(os_error(ec.value()));
  remove_tree(sibling(target, ".old"));
  if (::mkdir(staging.c_str(), 0755) != 0) return make_error(os_error(errno));

  ArchiveInstall install{.folder = staging,
                         .engine_generation = &engine_generation,
                         .generation = generation,
                         .byte_limit = byte_limit};
  Result<void> unpacked = unpack(install, archive_path, kind);
  if (unpacked) unpacked = sync_folder(staging);
  if (!unpacked) {
    remove_tree(staging);
    return unpacked;
  }
  Result<std::optional<fs::path>> old = swap_in(staging, target);
  if (!old) {
    remove_tree(staging);
    return make_error(old.error());
  }
  if (target.has_parent_path()) (void)sync_folder(target.parent_path());
  if (*old) remove_tree(**old);
  return {};
}

}  // namespace sondrel::offline
