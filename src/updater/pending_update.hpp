#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "updater/package_buffer.hpp"
#include "updater/update_info.hpp"
#include "updater/updater_facility.hpp"

namespace sondrel::updater {

// A downloaded, verified update and its bytes.
struct StoredUpdate {
  AvailableUpdate update;
  std::shared_ptr<const PackageBuffer> bytes;
};

// The one pending update, in memory only. The lock is held only to take, store or read.
class PendingUpdate {
 public:
  // Drops what the slot held (an older update and its bytes) and keeps `update`.
  void store(StoredUpdate update);
  // Empties the slot, giving what it held.
  std::optional<StoredUpdate> take();
  // What `update_ready` answers: the stored update's UpdateInfo, or none.
  std::optional<UpdateInfo> info() const;

 private:
  mutable std::mutex mutex_;
  std::optional<StoredUpdate> slot_;  // guarded by mutex_
};

}  // namespace sondrel::updater
