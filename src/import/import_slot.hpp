#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatcher.hpp"

// The one import, of a file or of a link, that may run in the process at a time.
namespace sondrel::import {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Threads: any. The mutex is held only for a test, a fill, an empty or a flag store, except by a
// start command, which holds it (through `lock`) from its test until its job has started. The
// meeting store asks `import_has_meeting` before taking its own lock, never under it, so a start
// that creates its meeting under this mutex cannot deadlock with it.
class ActiveImport {
 public:
  struct Running {
    std::string meeting_id;
    CancelFlag cancel;
  };

  // For a start command: the slot's mutex, held until its job has been started.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // With `lock` held.
  bool holds_import(const std::unique_lock<std::mutex>& held) const;
  // With `lock` held: the import of `meeting_id` with a new cancel flag (false).
  CancelFlag fill(const std::unique_lock<std::mutex>& held, std::string meeting_id);

  // Empties the slot whatever it holds; only the end of an import calls it.
  void clear_import_slot();
  bool import_in_progress();
  // The running import fills this meeting.
  bool import_has_meeting(std::string_view meeting_id);
  // Raises the running import's cancel flag when it fills `meeting_id` (byte for byte); anything
  // else changes nothing. Never waits for the job.
  void import_audio_cancel(std::string_view meeting_id);
  // Raises the running import's cancel flag, whatever its meeting: the application is ending.
  void cancel_running();
  // The application is ending: raises the running import's cancel flag and waits until its job
  // has ended, so that nothing the job reaches (the window, the store, the offline engine) goes
  // first. A job that ends from then on leaves its meeting as it stands.
  void end_for_exit();
  bool exiting();

 private:
  std::mutex mutex_;
  std::condition_variable emptied_;
  std::optional<Running> running_;  // guarded by mutex_
  bool exiting_ = false;            // guarded by mutex_
};

void register_import_cancel_command(bridge::CommandRegistry& registry, ActiveImport& slot);

}  // namespace sondrel::import
