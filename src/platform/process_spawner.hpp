#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace sondrel::platform {

enum class StdioMode {
  kNull,  // connected to nothing (/dev/null)
  kPipe,  // a pipe this process holds the other end of
};

struct SpawnRequest {
  std::string program{};                     // a path; no search of PATH
  std::vector<std::string> args{};           // after the program, passed as they are: no shell
  std::optional<std::string> working_dir{};  // none: this process's working folder
  StdioMode stdin_mode = StdioMode::kNull;
  StdioMode stdout_mode = StdioMode::kNull;
  StdioMode stderr_mode = StdioMode::kNull;
  // Set in the child's environment on top of this process's (a name given here replaces the
  // inherited value); this process's own environment is left alone.
  std::vector<std::pair<std::string, std::string>> extra_env{};

  friend bool operator==(const SpawnRequest&, const SpawnRequest&) = default;
};

// What one read of standard output gave.
struct OutputLine {
  enum class Status {
    kLine,      // `text` holds the line, its LF or CR LF removed
    kEnd,       // the output ended (the pipe closed)
    kTimedOut,  // nothing arrived within the time-out; the stream is still open
  };
  Status status = Status::kEnd;
  std::string text{};
};

// A started child process, without a window and without a console. Its exit code is the code it
// passed to exit, or 128 + the signal number when a signal ended it.
//
// Threads: one thread at a time reads standard output and one (maybe another) standard error;
// `wait`, `wait_for` and `kill` may be called from any thread, also while a read blocks. Reading a
// stream that is not piped gives an error.
class ChildProcess {
 public:
  // Destroying the handle of a child that still runs kills it and reaps it, so an abandoned child
  // never outlives the work that started it.
  virtual ~ChildProcess() = default;

  virtual uint32_t pid() const = 0;

  // Errors: standard input is not piped, already closed, or the child closed its end.
  virtual Result<void> write_stdin(std::string_view bytes) = 0;
  // Closes this process's end of the input pipe; the child sees the end of its input.
  virtual void close_stdin() = 0;

  // Waits for the next line of standard output; with a time-out, at most that long. Lines of any
  // length are whole; a last line without a line end is a line.
  virtual Result<OutputLine> read_stdout_line(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt) = 0;
  // Closes this process's end of the output pipe once nothing more is to be read from it; later
  // reads give an error, and a child that writes again gets a broken pipe.
  virtual void close_stdout() = 0;
  // Reads standard error until it ends and returns all of it.
  virtual Result<std::string> read_stderr_to_end() = 0;

  // Waits for the child to end and returns its exit code.
  virtual Result<int> wait() = 0;
  // The exit code if the child ends within `timeout` (0: just asks), none when it still runs.
  virtual Result<std::optional<int>> wait_for(std::chrono::milliseconds timeout) = 0;
  // Ends the child at once (SIGKILL); a child that has already ended is no error.
  virtual Result<void> kill() = 0;
};

// Starts programs. Blocking but short; callable from any thread.
class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;

  // Error: the program could not be started (the system's text).
  virtual Result<std::unique_ptr<ChildProcess>> spawn(const SpawnRequest& request) = 0;

  // The path of this application's own executable, for starting it in another mode.
  virtual Result<std::string> own_executable_path() = 0;
};

// Linux: posix_spawn with an argument vector (no shell). Every pipe end this process keeps is
// close-on-exec, and the child gets only its three standard streams, so one child's pipe never
// leaks into another child. Waits sleep on a pidfd; `kill` signals through it, so a reaped pid
// that the system reused is never hit. The own executable is /proc/self/exe.
class LinuxProcessSpawner final : public ProcessSpawner {
 public:
  Result<std::unique_ptr<ChildProcess>> spawn(const SpawnRequest& request) override;
  Result<std::string> own_executable_path() override;
};

}  // namespace sondrel::platform
