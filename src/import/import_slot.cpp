#include "import/import_slot.hpp"

#include <cassert>

namespace sondrel::import {

bool ActiveImport::holds_import(const std::unique_lock<std::mutex>& held) const {
  assert(held.owns_lock() && held.mutex() == &mutex_);
  (void)held;
  return running_.has_value();
}

CancelFlag ActiveImport::fill(const std::unique_lock<std::mutex>& held, std::string meeting_id) {
  assert(held.owns_lock() && held.mutex() == &mutex_);
  (void)held;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  running_ = Running{.meeting_id = std::move(meeting_id), .cancel = cancel};
  return cancel;
}

void ActiveImport::clear_import_slot() {
  {
    std::lock_guard lock(mutex_);
    running_.reset();
  }
  emptied_.notify_all();
}

bool ActiveImport::import_in_progress() {
  std::lock_guard lock(mutex_);
  return running_.has_value();
}

bool ActiveImport::import_has_meeting(std::string_view meeting_id) {
  std::lock_guard lock(mutex_);
  return running_ && running_->meeting_id == meeting_id;
}

void ActiveImport::import_audio_cancel(std::string_view meeting_id) {
  std::lock_guard lock(mutex_);
  if (running_ && running_->meeting_id == meeting_id) running_->cancel->store(true);
}

void ActiveImport::cancel_running() {
  std::lock_guard lock(mutex_);
  if (running_) running_->cancel->store(true);
}

void ActiveImport::end_for_exit() {
  std::unique_lock lock(mutex_);
  exiting_ = true;
  if (running_) running_->cancel->store(true);
  emptied_.wait(lock, [this] { return !running_; });
}

bool ActiveImport::exiting() {
  std::lock_guard lock(mutex_);
  return exiting_;
}

void register_import_cancel_command(bridge::CommandRegistry& registry, ActiveImport& slot) {
  registry.add("import_audio_cancel",
               [&slot](bridge::CommandContext&, std::string meeting_id) -> Result<void> {
                 slot.import_audio_cancel(meeting_id);
                 return {};
               });
}

}  // namespace sondrel::import
