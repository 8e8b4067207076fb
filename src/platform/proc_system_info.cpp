#include <sys/statvfs.h>

#include <charconv>
#include <fstream>

#include "platform/system_info.hpp"

namespace sondrel::platform {

namespace {

// The value in kB of the line "`key`:   N kB" of a /proc status-like file, in bytes.
std::optional<uint64_t> kilobyte_field(const std::filesystem::path& file, std::string_view key) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
        line[key.size()] != ':') {
      continue;
    }
    std::string_view rest = std::string_view(line).substr(key.size() + 1);
    size_t digits = rest.find_first_not_of(" \t");
    if (digits == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(digits);
    uint64_t kb = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kb);
    if (ec != std::errc() || end == rest.data()) return std::nullopt;
    return kb * 1024;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> mountinfo_mount_point(std::string_view line) {
  // Fields: id, parent id, major:minor, root, mount point, ...
  size_t start = 0;
  for (int field = 0; field < 4; ++field) {
    size_t blank = line.find(' ', start);
    if (blank == std::string_view::npos) return std::nullopt;
    start = blank + 1;
  }
  size_t end = line.find(' ', start);
  std::string_view raw =
      line.substr(start, end == std::string_view::npos ? line.npos : end - start);
  if (raw.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    if (raw[i] == '\\' && i + 3 < raw.size() && octal(raw[i + 1]) && octal(raw[i + 2]) &&
        octal(raw[i + 3])) {
      out.push_back(
          static_cast<char>((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

std::optional<MemoryStatus> ProcSystemInfo::memory_status() {
  std::optional<uint64_t> total = kilobyte_field(proc_ / "meminfo", "MemTotal");
  if (!total) return std::nullopt;
  std::optional<uint64_t> available = kilobyte_field(proc_ / "meminfo", "MemAvailable");
  return MemoryStatus{.total_bytes = *total, .available_bytes = available.value_or(0)};
}

Result<std::vector<DiskSpace>> ProcSystemInfo::disks() {
  std::ifstream in(proc_ / "self" / "mountinfo");
  if (!in) return make_error("the mount list cannot be read", ErrorCode::io);
  std::vector<DiskSpace> disks;
  std::string line;
  while (std::getline(in, line)) {
    std::optional<std::string> mount_point = mountinfo_mount_point(line);
    if (!mount_point) continue;
    struct statvfs fs {};
    if (::statvfs(mount_point->c_str(), &fs) != 0) continue;
    disks.push_back({.mount_point = std::move(*mount_point),
                     .total_bytes = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize,
                     .available_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize});
  }
  return disks;
}

std::optional<uint64_t> ProcSystemInfo::resident_memory(uint32_t pid) {
  return kilobyte_field(proc_ / std::to_string(pid) / "status", "VmRSS");
}

}  // namespace sondrel::platform
