#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_spawner.hpp"

namespace sondrel::platform::fake {

// How one spawned child behaves.
struct FakeProcessScript {
  std::optional<std::string> spawn_error{};  // the spawn itself fails with this text
  std::vector<std::string> stdout_lines{};   // readable at once
  std::string stderr_text{};
  // Set: the child has already ended when spawned, with its output waiting in the pipes. None: it
  // runs until the test ends it, it is killed, or (below) its input closes.
  std::optional<int> exit_code{};
  // The child ends with this code when its standard input is closed (a supervisor's lifetime pipe).
  std::optional<int> exit_on_stdin_close{};
};

// The test's side of one spawned child. Its output pipes stay open until it ends.
class FakeProcess {
 public:
  static constexpr int kKilledExitCode = 128 + 9;

  FakeProcess(SpawnRequest request, uint32_t pid, const FakeProcessScript& script);

  const SpawnRequest& request() const { return request_; }
  uint32_t pid() const { return pid_; }

  void write_stdout_line(std::string line);
  void close_stdout();
  void write_stderr(std::string_view text);
  // Ends the child with `code`; does nothing when it has already ended.
  void exit(int code);

  std::string stdin_text() const;
  bool stdin_closed() const;
  // The core closed its end of standard output.
  bool stdout_closed_by_reader() const;
  bool killed() const;
  // The core dropped its handle (which kills a child still running).
  bool abandoned() const;
  std::optional<int> exit_code() const;

 private:
  friend class FakeChildProcess;

  void end_locked(int code);

  const SpawnRequest request_;
  const uint32_t pid_;
  const std::optional<int> exit_on_stdin_close_;

  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> stdout_lines_;
  bool stdout_open_ = true;
  std::string stderr_text_;
  std::string stdin_text_;
  bool stdin_closed_ = false;
  bool stdout_closed_by_reader_ = false;
  bool killed_ = false;
  bool abandoned_ = false;
  std::optional<int> exit_code_;
};

// Starts FakeProcess children by script. Scripts are looked up by the request's program path,
// then by its file name; spawns of a program take its scripts in order, and the last one
// repeats. A program without a script cannot be started.
class FakeProcessSpawner : public ProcessSpawner {
 public:
  Result<std::unique_ptr<ChildProcess>> spawn(const SpawnRequest& request) override;
  Result<std::string> own_executable_path() override;

  void script(std::string program, FakeProcessScript script);
  void set_own_executable_path(Result<std::string> path);

  // Every request, including refused ones, and every child started, in order.
  std::vector<SpawnRequest> requests() const;
  std::vector<std::shared_ptr<FakeProcess>> processes() const;

 private:
  struct Scripts {
    std::vector<FakeProcessScript> scripts{};
    size_t used = 0;
  };

  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::map<std::string, Scripts> scripts_;
  Result<std::string> own_path_ = std::string("/opt/sondrel/sondrel");
  std::vector<SpawnRequest> requests_;
  std::vector<std::shared_ptr<FakeProcess>> processes_;
  uint32_t next_pid_ = 4200;
};

}  // namespace sondrel::platform::fake
