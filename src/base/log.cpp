#include "base/log.hpp"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/clock.hpp"

namespace sondrel {
namespace {

void write_line_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed console must not take the program down
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::mutex capture_mutex;
ScopedLogCapture* active_capture = nullptr;

bool capture_line(int fd, const std::string& line);

void write_line(int fd, std::string_view tag, std::string_view text) {
  std::string line = format_log_line(log_timestamp(), tag, text);
  if (capture_line(fd, line)) return;
  line += '\n';
  write_line_bytes(fd, line);
}

}  // namespace

void deliver_captured(int fd, std::string line) {
  std::lock_guard lock(active_capture->mutex_);
  active_capture->lines_.push_back({fd, std::move(line)});
}

namespace {
bool capture_line(int fd, const std::string& line) {
  std::lock_guard lock(capture_mutex);
  if (active_capture == nullptr) return false;
  deliver_captured(fd, line);
  return true;
}
}  // namespace

ScopedLogCapture::ScopedLogCapture() {
  std::lock_guard lock(capture_mutex);
  active_capture = this;
}

ScopedLogCapture::~ScopedLogCapture() {
  std::lock_guard lock(capture_mutex);
  if (active_capture == this) active_capture = nullptr;
}

std::vector<ScopedLogCapture::Line> ScopedLogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> ScopedLogCapture::texts() const {
  std::vector<std::string> out;
  for (const Line& l : lines()) {
    size_t close = l.text.find("] ");
    out.push_back(close == std::string::npos ? l.text : l.text.substr(close + 2));
  }
  return out;
}

void ScopedLogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::string format_log_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto since_epoch = when.time_since_epoch();
  auto whole = floor<seconds>(since_epoch);
  auto millis = duration_cast<milliseconds>(since_epoch - whole).count();
  time_t secs = static_cast<time_t>(whole.count());
  struct tm local {};
  localtime_r(&secs, &local);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return buf;
}

std::string log_timestamp() { return format_log_timestamp(std::chrono::system_clock::now()); }

std::string log_timestamp(const Clock& clock) { return format_log_timestamp(clock.system_now()); }

std::string format_log_line(std::string_view timestamp, std::string_view tag,
                            std::string_view text) {
  std::string line;
  line.reserve(timestamp.size() + tag.size() + text.size() + 6);
  line += '[';
  line += timestamp;
  line += "] ";
  if (!tag.empty()) {
    line += '[';
    line += tag;
    line += "] ";
  }
  line += text;
  return line;
}

void log_info(std::string_view tag, std::string_view text) { write_line(STDOUT_FILENO, tag, text); }

void log_failure(std::string_view tag, std::string_view text) {
  write_line(STDERR_FILENO, tag, text);
}

}  // namespace sondrel
