#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The one meeting this process records, in one slot behind one lock, with the lists its threads
// share: the recorder thread's levels, the screen-hints watcher's name sightings, and the handle
// that stops the watcher.
//
// The slot goes empty -> starting -> live (paused or not) -> stopping -> empty. A start reserves
// it in the same hold of the lock as its check, so that overlapping starts cannot both pass and
// the new meeting is known as live to the store's busy questions from the moment it exists.
namespace sondrel::meeting_recorder {

// One pair per 100 ms of unpaused recording: its length / 10 is the recording clock in seconds.
struct LevelEntry {
  float mic = 0;
  float system = 0;
  friend bool operator==(const LevelEntry&, const LevelEntry&) = default;
};

// The entries of a shared list read in place, its lock held while the view lives.
template <typename T>
class LockedList {
 public:
  LockedList(std::mutex& mutex, const std::vector<T>& items) : lock_(mutex), items_(&items) {}
  std::span<const T> items() const { return *items_; }

 private:
  std::unique_lock<std::mutex> lock_;
  const std::vector<T>* items_;
};

// Written by the recorder thread only; each call takes the list's own lock once.
class LevelHistory {
 public:
  void append(LevelEntry entry);
  size_t size() const;
  std::vector<LevelEntry> copy() const;
  // For a reader that needs the whole list at once without copying it.
  LockedList<LevelEntry> lock() const { return {mutex_, entries_}; }

 private:
  mutable std::mutex mutex_;
  std::vector<LevelEntry> entries_;
};

struct NameSighting {
  std::string name;
  double at_seconds = 0;  // the recording clock when the frame was taken
  bool is_self = false;
  friend bool operator==(const NameSighting&, const NameSighting&) = default;
};

// In arrival order; only the screen-hints watcher appends.
class NameSightings {
 public:
  void append(NameSighting sighting);
  size_t size() const;
  std::vector<NameSighting> copy() const;
  LockedList<NameSighting> lock() const { return {mutex_, sightings_}; }

 private:
  mutable std::mutex mutex_;
  std::vector<NameSighting> sightings_;
};

// A running screen-hints watcher. Dropping the handle stops the watcher and waits for its thread.
class ScreenHintsHandle {
 public:
  ScreenHintsHandle(std::shared_ptr<std::atomic<bool>> stop_flag,
                    std::optional<std::thread> thread);
  ~ScreenHintsHandle();
  ScreenHintsHandle(const ScreenHintsHandle&) = delete;
  ScreenHintsHandle& operator=(const ScreenHintsHandle&) = delete;

  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_flag_; }

 private:
  friend void stop_screen_hints(ScreenHintsHandle& handle);
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::optional<std::thread> thread_;  // none when the thread failed to start
};

// Sets the stop flag and waits for the watcher's thread, if any. Never with the live-meeting lock
// held (the wait lasts up to one name read), except from clear_live_meeting.
void stop_screen_hints(ScreenHintsHandle& handle);

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

struct ActiveMeeting {
  std::string meeting_id;  // empty while a start has reserved the slot but not created it yet
  SharedFlag stop_flag = std::make_shared<std::atomic<bool>>(false);
  SharedFlag pause_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LevelHistory> level_history = std::make_shared<LevelHistory>();
  std::shared_ptr<NameSightings> name_sightings = std::make_shared<NameSightings>();
  std::unique_ptr<ScreenHintsHandle> screen_hints;
  bool system_audio = false;
  bool stopping = false;
  // Reserved by a start that has not filled the slot yet; the commands other than the start
  // ignore it, as they ignore a stopping meeting.
  bool starting = false;
  uint64_t reservation = 0;

  // Live for pause, the live check and the screen-hints switch.
  bool is_running() const { return !stopping && !starting; }
};

// The process-wide slot (one per Core). Threads: any; every member takes `live_meeting_lock`
// briefly, and nobody takes it while holding a LevelHistory or NameSightings lock.
class LiveMeetingSlot {
 public:
  using Lock = std::unique_lock<std::mutex>;

  Lock live_meeting_lock() { return Lock(mutex_); }
  // The slot's record, for a holder of the lock.
  std::optional<ActiveMeeting>& slot(const Lock& lock);

  // Empties the slot when it holds `meeting_id`; a watcher still in the record is stopped with
  // the lock held (its thread never takes the lock). Another meeting's record is left alone, so a
  // late end never clears the next recording.
  void clear_live_meeting(std::string_view meeting_id);
  // The slot holds a meeting: starting, live or stopping.
  bool is_meeting_recording();
  // Marks the slot's meeting stopping when it is `meeting_id`.
  void mark_live_meeting_stopping(std::string_view meeting_id);
  // The meeting store's busy question: the slot holds this meeting, stopping or not.
  bool recorder_has_meeting(std::string_view meeting_id);
  // What the import asks: the slot holds a meeting that is not stopping.
  bool holds_unstopped_meeting();

  // A start's reservation: none when the slot holds a meeting (starting, live or stopping).
  std::optional<uint64_t> reserve();
  // The meeting the reservation created.
  void name_reservation(uint64_t reservation, std::string meeting_id);
  // Undoes a start: empties the slot when it still holds this reservation.
  void release_reservation(uint64_t reservation);
  // Completes a start with the live record (its stopping mark, if the recorder already ended,
  // is kept). False when the reservation is gone.
  bool fill_reservation(uint64_t reservation, ActiveMeeting meeting);

 private:
  std::mutex mutex_;
  std::optional<ActiveMeeting> slot_;
  uint64_t next_reservation_ = 1;
};

}  // namespace sondrel::meeting_recorder
