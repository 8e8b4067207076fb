#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/sequence.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/payloads.hpp"
#include "platform/clipboard.hpp"
#include "recent_history/recent_records.hpp"
#include "shell/shell.hpp"

// The recent-dictation history: "recent.jsonl" in the application data folder, at most 20
// records of the signed-in account that are younger than the "recentRetention" window, newest
// first. Nothing is cached in memory; every operation reads and rewrites the file under the one
// history lock.
namespace sondrel::recent_history {

using bridge::Record;

inline constexpr size_t kMaxRecentRecords = 20;
inline constexpr uint64_t kRetentionHourMs = 3'600'000;
inline constexpr uint64_t kRetentionDayMs = 86'400'000;
inline constexpr uint64_t kRetentionWeekMs = 604'800'000;
inline constexpr std::string_view kRecentGoneError = "That text is no longer available.";

// The window of "recentRetention" in milliseconds, or none for "off"; anything but "1h", "7d"
// and "off" (a missing key, another type, a null store) is 24 hours.
std::optional<uint64_t> load_recent_retention(shell::SettingsStore* store);

// Keeps the records younger than `window` (a future stamp counts as age 0), newest first with
// equal stamps in their order, at most 20; a window of none keeps nothing.
std::vector<Record> apply_recent_retention(std::vector<Record> records, uint64_t now_ms,
                                           std::optional<uint64_t> window_ms);

// Replaces the file with the records through a temporary file that is renamed over it, so that
// a crash leaves the old history or the new one; no records deletes the file (a missing file is
// no error). Missing folders are made.
Result<void> write_recent_records(const std::filesystem::path& path,
                                  const std::vector<Record>& records);

// What the history reaches of the application. Everything referred to outlives the history.
struct RecentHistoryApp {
  shell::Shell& shell;  // the settings store
  Clock& clock;         // wall time of records and of the retention
  platform::Clipboard& clipboard;
  // The signed-in account's user id; none when signed out.
  std::function<std::optional<std::string>()> current_account_user_id;
  // Where "recent.jsonl" lives; none when the data folder cannot be named.
  std::function<std::optional<std::filesystem::path>()> recent_history_path;
};

// Threads: any. Every operation takes the history lock for its whole read-modify-write (the
// clipboard write of recent_copy included) and nothing else. New records are written on the
// history's own sequence ("history-writer"), in the order they came; the destructor waits until
// every one handed over is written.
class RecentHistory {
 public:
  explicit RecentHistory(RecentHistoryApp app);
  ~RecentHistory();

  RecentHistory(const RecentHistory&) = delete;
  RecentHistory& operator=(const RecentHistory&) = delete;

  // Stamps a record with the time and the signed-in account now, then hands it to the writer
  // sequence; returns at once. `reason` none means the text was pasted or needs none.
  void record_recent_dictation(uint64_t session_id, std::string mode, std::string text,
                               std::optional<std::string> app_name, bool pasted,
                               std::optional<std::string> reason);
  // The writer's body: under the lock, drops the record when retention is off, its text is
  // blank or the signed-in account is no longer its owner; otherwise keeps the current owner's
  // records, appends it, applies the retention and rewrites the file.
  void append_recent_dictation(Record record);
  // Waits until every record handed over so far is written.
  void wait_for_writers();

  // The command bodies. The list is the current account's records (signed out: only those
  // without owner) after the retention, which is applied to every owner's records first; a
  // signed-in read rewrites the file with what it returns.
  std::vector<Record> recent_list();
  Result<void> recent_copy(std::string_view id);
  void recent_clear();

  // At start: the retention applied to every record, whoever owns it.
  void prune_recent_history();

 private:
  // The list of recent_list; the caller holds the lock.
  std::vector<Record> load_recent_records();
  std::optional<uint64_t> retention();
  uint64_t now_ms() const;

  RecentHistoryApp app_;
  std::mutex history_lock_;  // serialises every read-modify-write of the file; guards no memory

  Sequence writer_;  // last: stopped before what its tasks use goes
};

// Runs the given step on the history while there is one, or refuses without running it.
using RecentHistoryAccess =
    std::function<Result<void>(const std::function<Result<void>(RecentHistory&)>&)>;

// "recent_list", "recent_copy" and "recent_clear", on the history `access` reaches.
void register_recent_history_commands(bridge::CommandRegistry& registry,
                                      RecentHistoryAccess access);
// The same on a history that outlives the registry.
void register_recent_history_commands(bridge::CommandRegistry& registry, RecentHistory& history);

}  // namespace sondrel::recent_history
