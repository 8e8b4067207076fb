#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sondrel {

// Local wall-clock time as "HH:MM:SS.mmm", the milliseconds truncated (never rounded up into the
// next second).
std::string format_log_timestamp(std::chrono::system_clock::time_point when);

class Clock;

// The log time text of the current moment.
std::string log_timestamp();
// The same on `clock`'s wall time, for code whose time is injected.
std::string log_timestamp(const Clock& clock);

// "[time] [tag] text\n" in a single write, so lines from several threads never interleave.
// `log_info` writes to standard output, `log_failure` to standard error.
void log_info(std::string_view tag, std::string_view text);
void log_failure(std::string_view tag, std::string_view text);

// While one is alive, every line written by log_info and log_failure goes to it instead of the
// console (with the stream: 1 standard output, 2 standard error). For tests; one at a time.
class ScopedLogCapture {
 public:
  struct Line {
    int stream;
    std::string text;  // without the newline
  };
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<Line> lines() const;
  // The texts after "[time] " of every captured line, in order.
  std::vector<std::string> texts() const;
  void clear();

 private:
  friend void deliver_captured(int, std::string);
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// The line that the two writers above produce, without the trailing newline.
std::string format_log_line(std::string_view timestamp, std::string_view tag,
                            std::string_view text);

}  // namespace sondrel
