#include "updater/versioned_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <ranges>
#include <set>

#include "base/files.hpp"
#include "base/random.hpp"

namespace sondrel::updater {
namespace {

namespace fs = std::filesystem;

Error invalid_format() {
  return Error{std::string(kInvalidPackageFormat), ErrorCode::invalid_input};
}

Error install_failed(std::string_view reason) {
  return Error{std::string(kInstallFailedPrefix) + std::string(reason), ErrorCode::io};
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

Result<ArchivePtr> open_package(std::string_view bytes) {
  ArchivePtr a(archive_read_new());
  if (!a) return make_error(install_failed("out of memory"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return make_error(invalid_format());
  }
  return a;
}

// The entry's path below "sondrel-{version}/", or none when it lies elsewhere or is not a plain
// relative path. The top folder itself gives "".
std::optional<std::string> relative_path(const char* name, std::string_view top, bool directory) {
  if (name == nullptr) return std::nullopt;
  std::string_view path(name);
  if (directory && path.ends_with('/')) path.remove_suffix(1);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == path.npos ? path.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.push_back(part);
    if (slash == path.npos) break;
    start = slash + 1;
  }
  if (parts.front() != top) return std::nullopt;
  std::string rest;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += parts[i];
  }
  return rest;
}

// Walks the archive's entries, checking each; `on_entry` gets every entry but the top folder.
template <typename OnEntry>
Result<void> walk_package(archive* a, std::string_view version, OnEntry on_entry) {
  const std::string top = "sondrel-" + std::string(version);
  bool first = true;
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return make_error(invalid_format());
    if (first) {
      first = false;
      if (archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP ||
          (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_TAR) {
        return make_error(invalid_format());
      }
    }
    mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR)) {
      return make_error(invalid_format());
    }
    bool directory = type == AE_IFDIR;
    std::optional<std::string> path = relative_path(archive_entry_pathname(entry), top, directory);
    if (!path) return make_error(invalid_format());
    if (path->empty()) {
      if (!directory) return make_error(invalid_format());
      continue;
    }
    PackageEntry checked{*path, directory, static_cast<mode_t>(archive_entry_perm(entry) & 0777)};
    SONDREL_TRY(on_entry(checked));
  }
  if (first) return make_error(invalid_format());  // not even one entry: not a tar we know
  return {};
}

std::string random_suffix() {
  Result<std::string> bytes = random_bytes(6);
  std::string out;
  const char* hex = "0123456789abcdef";
  for (unsigned char c : bytes.value_or(std::string(6, '\0'))) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

Result<void> make_parents(PackageWriter& writer, const fs::path& base, std::string_view path,
                          std::set<std::string>& made) {
  size_t slash = 0;
  while ((slash = path.find('/', slash)) != path.npos) {
    std::string parent(path.substr(0, slash));
    if (made.insert(parent).second) {
      SONDREL_TRY(writer.create_directory(base / parent, 0755));
    }
    ++slash;
  }
  return {};
}

Result<void> unpack(std::string_view bytes, std::string_view version, const fs::path& into,
                    PackageWriter& writer) {
  ArchivePtr a = SONDREL_TRY(open_package(bytes));
  std::set<std::string> made;
  return walk_package(a.get(), version, [&](const PackageEntry& entry) -> Result<void> {
    Result<void> parents = make_parents(writer, into, entry.path, made);
    if (!parents) return make_error(install_failed(parents.error().message));
    if (entry.directory) {
      if (made.insert(entry.path).second) {
        Result<void> made_dir = writer.create_directory(into / entry.path, 0755);
        if (!made_dir) return make_error(install_failed(made_dir.error().message));
      }
      return {};
    }
    Result<int> fd = writer.create_file(into / entry.path, entry.mode);
    if (!fd) return make_error(install_failed(fd.error().message));
    char buffer[64 * 1024];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        writer.abandon(*fd);
        return make_error(invalid_format());
      }
      Result<void> written = writer.write(*fd, std::string_view(buffer, static_cast<size_t>(n)));
      if (!written) {
        writer.abandon(*fd);
        return make_error(install_failed(written.error().message));
      }
    }
    Result<void> synced = writer.sync_and_close(*fd);
    if (!synced) return make_error(install_failed(synced.error().message));
    return {};
  });
}

Result<void> sync_folders(PackageWriter& writer, const fs::path& base,
                          const std::set<std::string>& folders) {
  // Deepest first, so that each folder's entry is durable in its parent.
  for (const std::string& folder : std::views::reverse(folders)) {
    SONDREL_TRY(writer.sync_directory(base / folder));
  }
  return writer.sync_directory(base);
}

}  // namespace

Result<std::vector<PackageEntry>> check_package(std::string_view bytes, std::string_view version) {
  ArchivePtr a = SONDREL_TRY(open_package(bytes));
  std::vector<PackageEntry> entries;
  bool has_program = false;
  SONDREL_TRY(walk_package(a.get(), version, [&](const PackageEntry& entry) -> Result<void> {
    if (entry.path == kProgramName && !entry.directory) has_program = true;
    entries.push_back(entry);
    return {};
  }));
  if (!has_program) return make_error(invalid_format());
  return entries;
}

Result<InstallLayout> find_install_layout(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  auto refuse = [&] {
    return make_error(install_failed("Sondrel is not installed in a folder it can update (" +
                                     folder.string() + ")"));
  };
  if (executable.filename() != kProgramName || folder.parent_path().filename() != "versions") {
    return refuse();
  }
  fs::path root = folder.parent_path().parent_path();
  std::error_code error;
  if (!fs::is_symlink(root / "current", error)) return refuse();
  fs::path current = fs::canonical(root / "current", error);
  if (error || current != fs::canonical(folder, error) || error) return refuse();
  return InstallLayout{root, folder.filename().string()};
}

Result<void> install_version(const InstallLayout& layout, std::string_view version,
                             std::string_view bytes, PackageWriter& writer,
                             const std::function<Result<void>()>& still_idle) {
  std::vector<PackageEntry> entries = SONDREL_TRY(check_package(bytes, version));
  if (version == layout.running_version) {
    return make_error(install_failed("version " + std::string(version) + " is already running"));
  }
  const fs::path versions = layout.root / "versions";
  const fs::path staging =
      versions / ("." + std::string(version) + ".installing-" + random_suffix());
  const fs::path target = versions / std::string(version);
  auto fail = [&](const Error& error) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return make_error(error);
  };

  Result<void> made = writer.create_directory(staging, 0755);
  if (!made) return fail(install_failed(made.error().message));
  if (Result<void> unpacked = unpack(bytes, version, staging, writer); !unpacked) {
    return fail(unpacked.error());
  }
  std::set<std::string> folders;
  for (const PackageEntry& entry : entries) {
    if (entry.directory) folders.insert(entry.path);
    for (size_t slash = entry.path.find('/'); slash != std::string::npos;
         slash = entry.path.find('/', slash + 1)) {
      folders.insert(entry.path.substr(0, slash));
    }
  }
  if (Result<void> synced = sync_folders(writer, staging, folders); !synced) {
    return fail(install_failed(synced.error().message));
  }

  // A folder of this version left by an earlier attempt is not the running one (checked above).
  std::error_code error;
  fs::remove_all(target, error);
  if (error) return fail(install_failed(error.message()));
  if (::rename(staging.c_str(), target.c_str()) != 0)
    return fail(install_failed(os_error(errno).message));
  if (Result<void> synced = writer.sync_directory(versions); !synced) {
    return make_error(install_failed(synced.error().message));
  }

  if (Result<void> idle = still_idle(); !idle) return idle;

  const fs::path link = layout.root / (".current-" + random_suffix());
  if (::symlink(("versions/" + std::string(version)).c_str(), link.c_str()) != 0) {
    return make_error(install_failed(os_error(errno).message));
  }
  if (::rename(link.c_str(), (layout.root / "current").c_str()) != 0) {
    Error failed = install_failed(os_error(errno).message);
    ::unlink(link.c_str());
    return make_error(failed);
  }
  (void)writer.sync_directory(layout.root);

  // What an older install or a killed one left behind; the switch has happened, so a folder
  // that cannot be removed only costs space.
  for (const fs::directory_entry& entry : fs::directory_iterator(versions, error)) {
    std::string name = entry.path().filename().string();
    if (name == version || name == layout.running_version) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
  return {};
}

}  // namespace sondrel::updater
