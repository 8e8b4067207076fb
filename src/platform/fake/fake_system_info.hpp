#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/system_info.hpp"

namespace sondrel::platform::fake {

// Figures a test sets: no memory figures, no disks and no processes until told otherwise.
// Counts the processes asked about, so a test sees that only the known ones were measured.
class FakeSystemInfo : public SystemInfo {
 public:
  std::optional<MemoryStatus> memory_status() override {
    std::lock_guard lock(mutex_);
    return memory_;
  }
  Result<std::vector<DiskSpace>> disks() override {
    std::lock_guard lock(mutex_);
    if (!disks_) return make_error("the mount list cannot be read", ErrorCode::io);
    return *disks_;
  }
  std::optional<uint64_t> resident_memory(uint32_t pid) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(pid);
    auto it = resident_.find(pid);
    if (it == resident_.end()) return std::nullopt;
    return it->second;
  }

  void set_memory(std::optional<MemoryStatus> memory) {
    std::lock_guard lock(mutex_);
    memory_ = memory;
  }
  // None: the list cannot be read.
  void set_disks(std::optional<std::vector<DiskSpace>> disks) {
    std::lock_guard lock(mutex_);
    disks_ = std::move(disks);
  }
  void set_resident_memory(uint32_t pid, std::optional<uint64_t> bytes) {
    std::lock_guard lock(mutex_);
    if (bytes) {
      resident_[pid] = *bytes;
    } else {
      resident_.erase(pid);
    }
  }
  std::vector<uint32_t> asked_pids() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::optional<MemoryStatus> memory_;
  std::optional<std::vector<DiskSpace>> disks_ = std::vector<DiskSpace>{};
  std::map<uint32_t, uint64_t> resident_;
  std::vector<uint32_t> asked_;
};

}  // namespace sondrel::platform::fake
