#include "updater/pending_update.hpp"

namespace sondrel::updater {

void PendingUpdate::store(StoredUpdate update) {
  std::optional<StoredUpdate> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(slot_, std::move(update));
  }
  // The old bytes are freed here, outside the lock.
}

std::optional<StoredUpdate> PendingUpdate::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(slot_, std::nullopt);
}

std::optional<UpdateInfo> PendingUpdate::info() const {
  std::lock_guard lock(mutex_);
  if (!slot_) return std::nullopt;
  return make_update_info(slot_->update.version, slot_->update.notes);
}

}  // namespace sondrel::updater
