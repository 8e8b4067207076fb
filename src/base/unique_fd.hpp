#pragma once

#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/result.hpp"

namespace sondrel {

// A file descriptor that closes itself. close() is for the callers that must know the close
// worked (a written file's last data can fail there).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void assign(int fd) {
    reset();
    fd_ = fd;
  }
  // Closes, reporting the system's error.
  Result<void> close() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return make_error(os_error(errno));
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace sondrel
