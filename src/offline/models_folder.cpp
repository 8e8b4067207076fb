#include "offline/models_folder.hpp"

#include <sys/stat.h>

#include <system_error>

#include "offline/catalog.hpp"

namespace sondrel::offline {

namespace fs = std::filesystem;

fs::path partial_path(fs::path complete) {
  complete.replace_extension(kPartialExtension);
  return complete;
}

std::optional<uint64_t> regular_file_size(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

uint64_t path_size(const fs::path& path) { return regular_file_size(path).value_or(0); }

uint64_t folder_size(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  uint64_t total = 0;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // Not followed: a link to a folder is not entered (the iterator's default) and a link to a
    // file is not counted.
    if (!it->is_symlink(entry_ec) && it->is_regular_file(entry_ec)) {
      uintmax_t size = it->file_size(entry_ec);
      if (!entry_ec) total += static_cast<uint64_t>(size);
    }
  }
  return total;
}

namespace {

// Whether `mount` is `path` or one of its ancestors, comparing whole components.
bool mount_holds(const fs::path& mount, const fs::path& path) {
  auto m = mount.begin();
  auto p = path.begin();
  for (; m != mount.end(); ++m, ++p) {
    if (m->empty()) continue;  // the empty last element of a trailing slash
    if (p == path.end() || *m != *p) return false;
  }
  return true;
}

size_t component_count(const fs::path& path) {
  size_t n = 0;
  for (const fs::path& part : path) {
    if (!part.empty()) ++n;
  }
  return n;
}

}  // namespace

std::pair<uint64_t, uint64_t> disk_space_for(const fs::path& path, platform::SystemInfo& system) {
  Result<std::vector<platform::DiskSpace>> disks = system.disks();
  if (!disks) return {0, 0};
  const fs::path target = path.lexically_normal();
  const platform::DiskSpace* best = nullptr;
  size_t best_length = 0;
  for (const platform::DiskSpace& disk : *disks) {
    fs::path mount = fs::path(disk.mount_point).lexically_normal();
    if (!mount_holds(mount, target)) continue;
    size_t length = component_count(mount);
    if (best == nullptr || length >= best_length) {
      best = &disk;
      best_length = length;
    }
  }
  if (best == nullptr) return {0, 0};
  return {best->total_bytes, best->available_bytes};
}

std::string_view runtime_folder_for(std::string_view file_id) {
  return file_id.starts_with(kRuntimeIdPrefix) ? kRuntimeFolderName : kEnhancedRuntimeFolderName;
}

}  // namespace sondrel::offline
