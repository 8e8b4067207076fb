#include "meeting_recorder/live_meeting.hpp"

#include <utility>

namespace sondrel::meeting_recorder {

void LevelHistory::append(LevelEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

size_t LevelHistory::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<LevelEntry> LevelHistory::copy() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void NameSightings::append(NameSighting sighting) {
  std::lock_guard lock(mutex_);
  sightings_.push_back(std::move(sighting));
}

size_t NameSightings::size() const {
  std::lock_guard lock(mutex_);
  return sightings_.size();
}

std::vector<NameSighting> NameSightings::copy() const {
  std::lock_guard lock(mutex_);
  return sightings_;
}

ScreenHintsHandle::ScreenHintsHandle(std::shared_ptr<std::atomic<bool>> stop_flag,
                                     std::optional<std::thread> thread)
    : stop_flag_(std::move(stop_flag)), thread_(std::move(thread)) {}

ScreenHintsHandle::~ScreenHintsHandle() { stop_screen_hints(*this); }

void stop_screen_hints(ScreenHintsHandle& handle) {
  if (handle.stop_flag_) handle.stop_flag_->store(true, std::memory_order_seq_cst);
  std::optional<std::thread> thread = std::exchange(handle.thread_, std::nullopt);
  if (thread && thread->joinable()) thread->join();
}

std::optional<ActiveMeeting>& LiveMeetingSlot::slot(const Lock&) { return slot_; }

void LiveMeetingSlot::clear_live_meeting(std::string_view meeting_id) {
  std::lock_guard lock(mutex_);
  if (slot_ && !slot_->meeting_id.empty() && slot_->meeting_id == meeting_id) slot_.reset();
}

bool LiveMeetingSlot::is_meeting_recording() {
  std::lock_guard lock(mutex_);
  return slot_.has_value();
}

void LiveMeetingSlot::mark_live_meeting_stopping(std::string_view meeting_id) {
  std::lock_guard lock(mutex_);
  if (slot_ && !slot_->meeting_id.empty() && slot_->meeting_id == meeting_id) {
    slot_->stopping = true;
  }
}

bool LiveMeetingSlot::recorder_has_meeting(std::string_view meeting_id) {
  std::lock_guard lock(mutex_);
  return slot_ && !slot_->meeting_id.empty() && slot_->meeting_id == meeting_id;
}

bool LiveMeetingSlot::holds_unstopped_meeting() {
  std::lock_guard lock(mutex_);
  return slot_ && !slot_->stopping;
}

std::optional<uint64_t> LiveMeetingSlot::reserve() {
  std::lock_guard lock(mutex_);
  if (slot_) return std::nullopt;
  slot_.emplace();
  slot_->starting = true;
  slot_->reservation = next_reservation_++;
  return slot_->reservation;
}

void LiveMeetingSlot::name_reservation(uint64_t reservation, std::string meeting_id) {
  std::lock_guard lock(mutex_);
  if (slot_ && slot_->starting && slot_->reservation == reservation) {
    slot_->meeting_id = std::move(meeting_id);
  }
}

void LiveMeetingSlot::release_reservation(uint64_t reservation) {
  std::optional<ActiveMeeting> released;
  {
    std::lock_guard lock(mutex_);
    if (slot_ && slot_->starting && slot_->reservation == reservation) {
      released = std::move(slot_);
      slot_.reset();
    }
  }
  // A watcher in the released record is stopped here, after the lock.
}

bool LiveMeetingSlot::fill_reservation(uint64_t reservation, ActiveMeeting meeting) {
  std::lock_guard lock(mutex_);
  if (!slot_ || !slot_->starting || slot_->reservation != reservation) return false;
  meeting.stopping = meeting.stopping || slot_->stopping;
  meeting.starting = false;
  meeting.reservation = reservation;
  slot_ = std::move(meeting);
  return true;
}

}  // namespace sondrel::meeting_recorder
