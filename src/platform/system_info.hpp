#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace sondrel::platform {

// The computer's physical memory, in bytes.
struct MemoryStatus {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
};

// One mounted disk: where it is mounted and its sizes in bytes.
struct DiskSpace {
  std::string mount_point;
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
};

// What the offline engine asks of the system: memory, disks and the resident memory of its own
// processes. Each call reads the figures afresh; any thread.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // None when the figures cannot be read.
  virtual std::optional<MemoryStatus> memory_status() = 0;
  // The mounted disks in the system's order; an error when the list cannot be read.
  virtual Result<std::vector<DiskSpace>> disks() = 0;
  // The resident memory of the process `pid`; none when it does not exist (or cannot be read).
  virtual std::optional<uint64_t> resident_memory(uint32_t pid) = 0;
};

// Linux: "MemTotal" and "MemAvailable" of /proc/meminfo, the mount points of
// /proc/self/mountinfo measured with statvfs (a mount that cannot be measured is left out), and
// "VmRSS" of /proc/PID/status. `proc` names the proc folder, for tests.
class ProcSystemInfo final : public SystemInfo {
 public:
  explicit ProcSystemInfo(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}
  std::optional<MemoryStatus> memory_status() override;
  Result<std::vector<DiskSpace>> disks() override;
  std::optional<uint64_t> resident_memory(uint32_t pid) override;

 private:
  std::filesystem::path proc_;
};

// The mount point of one line of /proc/self/mountinfo (its fifth field, with the kernel's octal
// escapes of blanks and backslashes undone); none for a line that has no such field.
std::optional<std::string> mountinfo_mount_point(std::string_view line);

}  // namespace sondrel::platform
