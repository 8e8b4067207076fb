#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sondrel::testing {

// A child process for tests, with its standard streams under the test's control.
class Subprocess {
 public:
  enum class Stdin { kPipe, kDevNull };
  enum class Stdout { kPipe, kBrokenPipe };

  struct Options {
    Stdin in = Stdin::kPipe;
    Stdout out = Stdout::kPipe;
  };

  static Subprocess start(const std::vector<std::string>& argv, Options options);
  static Subprocess start(const std::vector<std::string>& argv) { return start(argv, {}); }

  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&&) = delete;
  ~Subprocess();  // kills and reaps a child still running

  pid_t pid() const { return pid_; }

  void write_stdin(const std::string& bytes);
  void close_stdin();

  // Reads standard output up to and including the next "\n"; none when the stream ended or the
  // time-out passed first.
  std::optional<std::string> read_stdout_line(std::chrono::milliseconds timeout);

  // Waits for the child to end and returns its exit code (128 + signal for a signal); none on
  // time-out. Collects whatever the child wrote meanwhile.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  void kill(int signal);

  const std::string& stdout_text() const { return stdout_; }
  const std::string& stderr_text() const { return stderr_; }

 private:
  Subprocess() = default;
  void drain(int timeout_ms);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string stdout_;
  std::string stderr_;
  size_t stdout_consumed_ = 0;
  std::optional<int> exit_code_;
};

// True while a process with this id exists (and is not a zombie).
bool process_alive(pid_t pid);

// The live (not zombie) child processes of `parent`. With this process made a child subreaper,
// a process that outlived its supervisor shows up here.
std::vector<pid_t> live_children_of(pid_t parent);

// Makes orphaned descendants of this process its own children instead of init's.
void become_child_subreaper();

// Waits until `pred` holds or the time-out passes; returns its last value.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

}  // namespace sondrel::testing
