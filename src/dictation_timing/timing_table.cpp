#include "dictation_timing/timing_table.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

#include "base/random.hpp"
#include "base/text.hpp"

namespace sondrel::dictation_timing {
namespace {

constexpr std::string_view kOutcomeKey = "outcome";

uint64_t whole_ms_between(Clock::SteadyTime from, Clock::SteadyTime to) {
  if (to <= from) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

bool is_ascii_alphanumeric(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

SipKey draw_key() {
  std::array<uint8_t, 16> bytes{};
  if (!fill_random(bytes)) {
    // Only the uniqueness of correlation ids depends on the key, never any secret.
    std::random_device device;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(device());
  }
  SipKey key;
  for (int i = 0; i < 8; ++i) {
    key.k0 |= uint64_t{bytes[i]} << (8 * i);
    key.k1 |= uint64_t{bytes[8 + i]} << (8 * i);
  }
  return key;
}

void append_le(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

uint64_t unix_ms(const Clock& clock) {
  auto since = clock.system_now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string format_correlation_id(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string sanitize_ui_mark_name(std::string_view name) {
  std::u32string chars = to_scalars(trim(name));
  if (chars.size() > kMaxUiMarkChars) chars.resize(kMaxUiMarkChars);
  std::string out;
  for (char32_t c : chars) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (is_ascii_alphanumeric(c)) {
      out += static_cast<char>(c);
    } else {
      out += '_';
    }
  }
  size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  size_t last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

std::string sanitize_field_value(std::string_view value) {
  std::u32string chars = to_scalars(value);
  if (chars.size() > kMaxFieldValueChars) chars.resize(kMaxFieldValueChars);
  std::string out;
  for (char32_t c : chars) {
    bool kept =
        is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
    out += kept ? static_cast<char>(c) : '_';
  }
  if (out.empty()) out = "_";
  return out;
}

std::string TimingTable::next_correlation_id(uint64_t wall_ms) {
  std::call_once(key_once_, [this] { key_ = draw_key(); });
  std::vector<uint8_t> input;
  append_le(input, wall_ms);
  append_le(input, record_counter_.fetch_add(1));
  return format_correlation_id(sip_hash(key_, input));
}

TimingTable::Record* TimingTable::find(uint64_t session) {
  for (Record& r : records_) {
    if (r.session == session) return &r;
  }
  return nullptr;
}

void TimingTable::set_field(Record& record, std::string_view key, std::string value) {
  for (TimingField& f : record.fields) {
    if (f.key == key) {
      f.value = std::move(value);
      return;
    }
  }
  if (record.fields.size() < kMaxFields) {
    record.fields.push_back({std::string(key), std::move(value)});
  }
}

void TimingTable::add_mark(Record& record, std::string name, Clock::SteadyTime when) {
  if (record.marks.size() >= kMaxMarks) return;
  for (const TimingMark& m : record.marks) {
    if (m.name == name) return;
  }
  record.marks.push_back({std::move(name), whole_ms_between(record.start, when)});
}

std::string TimingTable::summary_line(const Record& r) const {
  std::string line = "[DictationTiming] session=" + std::to_string(r.session) + " corr=" + r.corr +
                     " platform=" + std::string(kPlatformName) +
                     " warm=" + (r.warm ? "true" : "false") +
                     " start_wall_ms=" + std::to_string(r.start_wall_ms) +
                     " total_ms=" + std::to_string(whole_ms_between(r.start, clock_.steady_now()));
  bool has_outcome = false;
  for (const TimingField& f : r.fields) has_outcome = has_outcome || f.key == kOutcomeKey;
  if (!has_outcome) line += " outcome=unknown";
  for (const TimingField& f : r.fields) line += " " + f.key + "=" + f.value;
  for (const TimingMark& m : r.marks) line += " " + m.name + "_ms=" + std::to_string(m.elapsed_ms);
  return line;
}

void TimingTable::start_dictation_timing(uint64_t session, const SummarySink& sink) {
  Clock::SteadyTime start = clock_.steady_now();
  uint64_t start_wall_ms = unix_ms(clock_);
  uint64_t last_close = last_close_ms_.load();
  bool warm = last_close != 0 &&
              (start_wall_ms > last_close ? start_wall_ms - last_close : 0) <= kWarmWindowMs;

  std::vector<std::string> evicted;
  {
    std::lock_guard lock(mutex_);
    while (records_.size() > kMaxOpenRecords - 1) {
      Record& oldest = records_.front();
      set_field(oldest, kOutcomeKey, "abandoned");
      evicted.push_back(summary_line(oldest));
      records_.erase(records_.begin());
    }
    Record record;
    record.corr = next_correlation_id(unix_ms(clock_));
    record.marks.push_back({"hotkey_received", 0});
    record.start = start;
    record.session = session;
    record.start_wall_ms = start_wall_ms;
    record.warm = warm;
    records_.push_back(std::move(record));
  }
  current_session_.store(session);
  if (sink) {
    for (std::string& line : evicted) sink(std::move(line));
  }
}

void TimingTable::mark_dictation_stage(uint64_t session, std::string_view stage) {
  Clock::SteadyTime now = clock_.steady_now();
  std::lock_guard lock(mutex_);
  if (Record* r = find(session)) add_mark(*r, std::string(stage), now);
}

void TimingTable::add_ui_dictation_mark(uint64_t session, std::string_view name) {
  std::string clean = sanitize_ui_mark_name(name);
  if (clean.empty()) return;
  mark_dictation_stage(session, clean);
}

void TimingTable::set_dictation_timing_field(uint64_t session, std::string_view key,
                                             std::string_view value) {
  std::string clean = sanitize_field_value(value);
  std::lock_guard lock(mutex_);
  if (Record* r = find(session)) set_field(*r, key, std::move(clean));
}

void TimingTable::finish_dictation_timing(uint64_t session, const SummarySink& sink) {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(records_.begin(), records_.end(),
                           [session](const Record& r) { return r.session == session; });
    if (it == records_.end()) return;
    line = summary_line(*it);
    records_.erase(it);
  }
  last_close_ms_.store(unix_ms(clock_));
  uint64_t expected = session;
  current_session_.compare_exchange_strong(expected, 0);
  if (sink) sink(std::move(line));
}

}  // namespace sondrel::dictation_timing
