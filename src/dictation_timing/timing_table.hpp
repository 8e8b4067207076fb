#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "dictation_timing/sip_hash.hpp"

// One timing record per dictation: named stage marks (milliseconds since the press) and
// key=value facts, condensed into one "[DictationTiming]" summary line when the dictation ends.
// Diagnostics only: no operation fails, every list is bounded, and nothing but list work happens
// under the table's lock, so audio callback threads may mark stages too.
namespace sondrel::dictation_timing {

inline constexpr size_t kMaxOpenRecords = 4;
inline constexpr size_t kMaxMarks = 96;
inline constexpr size_t kMaxFields = 32;
inline constexpr size_t kMaxUiMarkChars = 48;
inline constexpr size_t kMaxFieldValueChars = 64;
// A record opened at most this long after the previous close is "warm".
inline constexpr uint64_t kWarmWindowMs = 300'000;
// The platform name the summary lines carry; log readers on the service side group by it.
inline constexpr std::string_view kPlatformName = "windows";

// Receives a finished summary line (without time prefix); the application sends it to the
// developer log.
using SummarySink = std::function<void(std::string line)>;

struct TimingMark {
  std::string name;
  uint64_t elapsed_ms = 0;
};

struct TimingField {
  std::string key;
  std::string value;
};

class TimingTable {
 public:
  explicit TimingTable(const Clock& clock) : clock_(clock) {}
  TimingTable(const TimingTable&) = delete;
  TimingTable& operator=(const TimingTable&) = delete;

  // Opens the record of `session` with the mark "hotkey_received" and makes it current. When
  // that leaves more than kMaxOpenRecords open, the oldest are closed with outcome "abandoned";
  // their lines go to `sink`, oldest first, after the lock is released.
  void start_dictation_timing(uint64_t session, const SummarySink& sink);

  // Adds a mark to the record of `session` (the oldest open one with that id); the first mark
  // of a name wins and marks beyond kMaxMarks are dropped. The time is read before the lock.
  void mark_dictation_stage(uint64_t session, std::string_view stage);
  // The same for a name that came from the web UI, sanitised first (sanitize_ui_mark_name);
  // a name that sanitises to nothing adds nothing.
  void add_ui_dictation_mark(uint64_t session, std::string_view name);

  // Sets a field; the value is sanitised (sanitize_field_value). An existing key keeps its
  // place and takes the new value; a new key beyond kMaxFields is dropped.
  void set_dictation_timing_field(uint64_t session, std::string_view key, std::string_view value);

  // Closes the record of `session` and hands its line to `sink`; no effect when it is not open.
  void finish_dictation_timing(uint64_t session, const SummarySink& sink);

  // The session of the newest record until that record is closed; 0 when none.
  uint64_t current_timing_session() const { return current_session_.load(); }

 private:
  struct Record {
    std::string corr;
    std::vector<TimingMark> marks;
    std::vector<TimingField> fields;
    Clock::SteadyTime start;
    uint64_t session = 0;
    uint64_t start_wall_ms = 0;
    bool warm = false;
  };

  // All under `mutex_`.
  Record* find(uint64_t session);
  static void set_field(Record& record, std::string_view key, std::string value);
  static void add_mark(Record& record, std::string name, Clock::SteadyTime when);
  std::string summary_line(const Record& record) const;

  std::string next_correlation_id(uint64_t wall_ms);

  const Clock& clock_;
  std::mutex mutex_;
  std::vector<Record> records_;  // open records, oldest first; guarded by mutex_
  std::atomic<uint64_t> record_counter_{0};
  std::atomic<uint64_t> current_session_{0};
  std::atomic<uint64_t> last_close_ms_{0};
  std::once_flag key_once_;
  SipKey key_;  // drawn once, at the first record
};

// A web UI mark name: trimmed, cut to kMaxUiMarkChars characters, ASCII letters lower-cased,
// digits kept, every other character "_", then "_" removed at both ends. May be empty.
std::string sanitize_ui_mark_name(std::string_view name);

// A field value: cut to kMaxFieldValueChars characters; ASCII letters, digits and "-./:_" kept,
// every other character "_"; an empty result is "_".
std::string sanitize_field_value(std::string_view value);

// The 64-bit value as exactly 16 lower-case hexadecimal digits.
std::string format_correlation_id(uint64_t value);

// Milliseconds since the Unix epoch on `clock`'s wall time; 0 when the clock reads earlier.
uint64_t unix_ms(const Clock& clock);

}  // namespace sondrel::dictation_timing
