#include "platform/fake/fake_process_spawner.hpp"

#include <algorithm>
#include <utility>

namespace sondrel::platform::fake {

// The core's handle on a FakeProcess.
class FakeChildProcess : public ChildProcess {
 public:
  explicit FakeChildProcess(std::shared_ptr<FakeProcess> process) : p_(std::move(process)) {}

  ~FakeChildProcess() override {
    std::lock_guard lock(p_->mutex_);
    p_->abandoned_ = true;
    p_->stdin_closed_ = true;
    if (!p_->exit_code_) {
      p_->killed_ = true;
      p_->end_locked(FakeProcess::kKilledExitCode);
    }
  }

  uint32_t pid() const override { return p_->pid_; }

  Result<void> write_stdin(std::string_view bytes) override {
    std::lock_guard lock(p_->mutex_);
    if (p_->request_.stdin_mode != StdioMode::kPipe)
      return make_error("standard input is not piped");
    if (p_->stdin_closed_) return make_error("standard input is closed");
    if (p_->exit_code_) return make_error("Broken pipe");
    p_->stdin_text_.append(bytes);
    return {};
  }

  void close_stdin() override {
    std::lock_guard lock(p_->mutex_);
    if (p_->stdin_closed_) return;
    p_->stdin_closed_ = true;
    if (p_->exit_on_stdin_close_) p_->end_locked(*p_->exit_on_stdin_close_);
  }

  Result<OutputLine> read_stdout_line(std::optional<std::chrono::milliseconds> timeout) override {
    std::unique_lock lock(p_->mutex_);
    if (p_->request_.stdout_mode != StdioMode::kPipe || p_->stdout_closed_by_reader_) {
      return make_error("standard output is not piped or is closed");
    }
    auto ready = [&] { return !p_->stdout_lines_.empty() || !p_->stdout_open_; };
    if (!timeout) {
      p_->changed_.wait(lock, ready);
    } else if (!p_->changed_.wait_for(lock, *timeout, ready)) {
      return OutputLine{OutputLine::Status::kTimedOut, {}};
    }
    if (p_->stdout_lines_.empty()) return OutputLine{OutputLine::Status::kEnd, {}};
    OutputLine line{OutputLine::Status::kLine, std::move(p_->stdout_lines_.front())};
    p_->stdout_lines_.pop_front();
    return line;
  }

  void close_stdout() override {
    std::lock_guard lock(p_->mutex_);
    p_->stdout_closed_by_reader_ = true;
  }

  Result<std::string> read_stderr_to_end() override {
    std::unique_lock lock(p_->mutex_);
    if (p_->request_.stderr_mode != StdioMode::kPipe) {
      return make_error("standard error is not piped");
    }
    p_->changed_.wait(lock, [&] { return p_->exit_code_.has_value(); });
    return std::exchange(p_->stderr_text_, {});
  }

  Result<int> wait() override {
    std::unique_lock lock(p_->mutex_);
    p_->changed_.wait(lock, [&] { return p_->exit_code_.has_value(); });
    return *p_->exit_code_;
  }

  Result<std::optional<int>> wait_for(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(p_->mutex_);
    p_->changed_.wait_for(lock, timeout, [&] { return p_->exit_code_.has_value(); });
    return p_->exit_code_;
  }

  Result<void> kill() override {
    std::lock_guard lock(p_->mutex_);
    if (!p_->exit_code_) {
      p_->killed_ = true;
      p_->end_locked(FakeProcess::kKilledExitCode);
    }
    return {};
  }

 private:
  std::shared_ptr<FakeProcess> p_;
};

FakeProcess::FakeProcess(SpawnRequest request, uint32_t pid, const FakeProcessScript& script)
    : request_(std::move(request)),
      pid_(pid),
      exit_on_stdin_close_(script.exit_on_stdin_close),
      stdout_lines_(script.stdout_lines.begin(), script.stdout_lines.end()),
      stderr_text_(script.stderr_text) {
  if (script.exit_code) end_locked(*script.exit_code);
}

void FakeProcess::end_locked(int code) {
  if (exit_code_) return;
  exit_code_ = code;
  stdout_open_ = false;
  changed_.notify_all();
}

void FakeProcess::write_stdout_line(std::string line) {
  std::lock_guard lock(mutex_);
  if (!stdout_open_) return;
  stdout_lines_.push_back(std::move(line));
  changed_.notify_all();
}

void FakeProcess::close_stdout() {
  std::lock_guard lock(mutex_);
  stdout_open_ = false;
  changed_.notify_all();
}

void FakeProcess::write_stderr(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) stderr_text_.append(text);
}

void FakeProcess::exit(int code) {
  std::lock_guard lock(mutex_);
  end_locked(code);
}

std::string FakeProcess::stdin_text() const {
  std::lock_guard lock(mutex_);
  return stdin_text_;
}

bool FakeProcess::stdin_closed() const {
  std::lock_guard lock(mutex_);
  return stdin_closed_;
}

bool FakeProcess::stdout_closed_by_reader() const {
  std::lock_guard lock(mutex_);
  return stdout_closed_by_reader_;
}

bool FakeProcess::killed() const {
  std::lock_guard lock(mutex_);
  return killed_;
}

bool FakeProcess::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

std::optional<int> FakeProcess::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

Result<std::unique_ptr<ChildProcess>> FakeProcessSpawner::spawn(const SpawnRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  auto found = scripts_.find(request.program);
  if (found == scripts_.end()) {
    const size_t slash = request.program.find_last_of('/');
    if (slash != std::string::npos) found = scripts_.find(request.program.substr(slash + 1));
  }
  if (found == scripts_.end()) return make_error("No such file or directory");

  Scripts& scripts = found->second;
  const FakeProcessScript& script =
      scripts.scripts[std::min(scripts.used, scripts.scripts.size() - 1)];
  ++scripts.used;
  if (script.spawn_error) return make_error(*script.spawn_error);

  auto process = std::make_shared<FakeProcess>(request, next_pid_++, script);
  processes_.push_back(process);
  return std::unique_ptr<ChildProcess>(new FakeChildProcess(std::move(process)));
}

Result<std::string> FakeProcessSpawner::own_executable_path() {
  std::lock_guard lock(mutex_);
  return own_path_;
}

void FakeProcessSpawner::script(std::string program, FakeProcessScript script) {
  std::lock_guard lock(mutex_);
  scripts_[std::move(program)].scripts.push_back(std::move(script));
}

void FakeProcessSpawner::set_own_executable_path(Result<std::string> path) {
  std::lock_guard lock(mutex_);
  own_path_ = std::move(path);
}

std::vector<SpawnRequest> FakeProcessSpawner::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::shared_ptr<FakeProcess>> FakeProcessSpawner::processes() const {
  std::lock_guard lock(mutex_);
  return processes_;
}

}  // namespace sondrel::platform::fake
