#include "platform/process_spawner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

extern char** environ;

namespace sondrel::platform {
namespace {

constexpr size_t kReadBufferBytes = 8192;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Through syscall: Debian 12's <sys/pidfd.h> declares these without C linkage for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int signal_pidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

Error errno_error(int err) { return Error{std::strerror(err), error_code_of_errno(err)}; }

struct PipeEnds {
  Fd read;
  Fd write;
};

Result<PipeEnds> open_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(errno_error(errno));
  return PipeEnds{Fd(fds[0]), Fd(fds[1])};
}

// Milliseconds left until `deadline`, for poll; -1 waits without end.
int poll_timeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
}

// One output stream of the child, read into a buffer of its own.
struct OutputStream {
  Fd fd;
  std::string pending;
  bool ended = false;

  // Waits at most until `deadline` for more bytes; false on time-out.
  Result<bool> fill(std::optional<std::chrono::steady_clock::time_point> deadline) {
    pollfd p{fd.get(), POLLIN, 0};
    for (;;) {
      int ready = ::poll(&p, 1, poll_timeout(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return make_error(errno_error(errno));
      if (ready == 0) return false;
      break;
    }
    char buffer[kReadBufferBytes];
    for (;;) {
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return make_error(errno_error(errno));
      if (n == 0) ended = true;
      pending.append(buffer, static_cast<size_t>(n));
      return true;
    }
  }
};

class LinuxChildProcess final : public ChildProcess {
 public:
  LinuxChildProcess(pid_t pid, Fd pidfd, Fd in, Fd out, Fd err)
      : pid_(pid), pidfd_(std::move(pidfd)), stdin_(std::move(in)) {
    stdout_.fd = std::move(out);
    stderr_.fd = std::move(err);
  }

  ~LinuxChildProcess() override {
    (void)kill();
    (void)wait();
  }

  uint32_t pid() const override { return static_cast<uint32_t>(pid_); }

  Result<void> write_stdin(std::string_view bytes) override {
    std::lock_guard lock(stdin_mutex_);
    if (stdin_.get() < 0) return make_error("standard input is not piped or is closed");
    while (!bytes.empty()) {
      ssize_t n = ::write(stdin_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return make_error(errno_error(errno));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  void close_stdin() override {
    std::lock_guard lock(stdin_mutex_);
    stdin_.reset();
  }

  Result<OutputLine> read_stdout_line(std::optional<std::chrono::milliseconds> timeout) override {
    std::lock_guard lock(stdout_mutex_);
    if (stdout_.fd.get() < 0) return make_error("standard output is not piped");
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
    for (;;) {
      size_t end = stdout_.pending.find('\n');
      if (end != std::string::npos) {
        std::string line = stdout_.pending.substr(0, end);
        stdout_.pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return OutputLine{OutputLine::Status::kLine, std::move(line)};
      }
      if (stdout_.ended) {
        if (stdout_.pending.empty()) return OutputLine{OutputLine::Status::kEnd, {}};
        return OutputLine{OutputLine::Status::kLine, std::exchange(stdout_.pending, {})};
      }
      bool got = SONDREL_TRY(stdout_.fill(deadline));
      if (!got) return OutputLine{OutputLine::Status::kTimedOut, {}};
    }
  }

  void close_stdout() override {
    std::lock_guard lock(stdout_mutex_);
    stdout_.fd.reset();
    stdout_.pending.clear();
  }

  Result<std::string> read_stderr_to_end() override {
    std::lock_guard lock(stderr_mutex_);
    if (stderr_.fd.get() < 0) return make_error("standard error is not piped");
    while (!stderr_.ended) SONDREL_TRY(stderr_.fill(std::nullopt));
    return std::exchange(stderr_.pending, {});
  }

  Result<int> wait() override {
    for (;;) {
      std::optional<int> code = SONDREL_TRY(wait_for(std::chrono::hours(24)));
      if (code) return *code;
    }
  }

  Result<std::optional<int>> wait_for(std::chrono::milliseconds timeout) override {
    // The pidfd turns readable when the child ends; reaping happens under the lock so that
    // concurrent waiters and kill agree on whether the pid is still ours.
    pollfd p{pidfd_.get(), POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard lock(state_mutex_);
        if (exit_code_) return exit_code_;
        siginfo_t info{};
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0) {
          if (errno == EINTR) continue;
          return make_error(errno_error(errno));
        }
        if (info.si_pid != 0) {
          exit_code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
          return exit_code_;
        }
      }
      int left = poll_timeout(deadline);
      if (left == 0) return std::optional<int>();
      int ready = ::poll(&p, 1, left);
      if (ready < 0 && errno != EINTR) return make_error(errno_error(errno));
    }
  }

  Result<void> kill() override {
    std::lock_guard lock(state_mutex_);
    if (exit_code_) return {};
    if (signal_pidfd(pidfd_.get(), SIGKILL) != 0 && errno != ESRCH) {
      return make_error(errno_error(errno));
    }
    return {};
  }

 private:
  const pid_t pid_;
  Fd pidfd_;
  std::mutex stdin_mutex_;
  Fd stdin_;  // guarded by stdin_mutex_
  std::mutex stdout_mutex_;
  OutputStream stdout_;  // guarded by stdout_mutex_
  std::mutex stderr_mutex_;
  OutputStream stderr_;  // guarded by stderr_mutex_
  std::mutex state_mutex_;
  std::optional<int> exit_code_;  // guarded by state_mutex_; set once reaped
};

// This process's environment with `extra` laid over it.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, size_t> position;
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    if (position.contains(name)) continue;
    position[name] = entries.size();
    entries.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) {
    std::string entry = name + "=" + value;
    if (auto found = position.find(name); found != position.end()) {
      entries[found->second] = std::move(entry);
    } else {
      position[name] = entries.size();
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::vector<char*> as_argv(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  posix_spawn_file_actions_t* get() { return &actions_; }
  bool ok() const { return ok_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  posix_spawnattr_t* get() { return &attr_; }
  bool ok() const { return ok_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> LinuxProcessSpawner::spawn(const SpawnRequest& request) {
  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return make_error(errno_error(ENOMEM));

  // The child's ends are moved onto 0, 1 and 2 (dup2 clears close-on-exec on the copy); the ends
  // this process keeps stay close-on-exec.
  Fd parent_ends[3];
  Fd child_ends[3];
  StdioMode modes[3] = {request.stdin_mode, request.stdout_mode, request.stderr_mode};
  for (int fd = 0; fd < 3; ++fd) {
    int rc = 0;
    if (modes[fd] == StdioMode::kPipe) {
      PipeEnds pipe = SONDREL_TRY(open_pipe());
      parent_ends[fd] = fd == 0 ? std::move(pipe.write) : std::move(pipe.read);
      child_ends[fd] = fd == 0 ? std::move(pipe.read) : std::move(pipe.write);
      rc = ::posix_spawn_file_actions_adddup2(actions.get(), child_ends[fd].get(), fd);
    } else {
      rc = ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null",
                                              fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    if (rc != 0) return make_error(errno_error(rc));
  }
  // Whatever this process holds open without close-on-exec stays out of the child as well.
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3); rc != 0) {
    return make_error(errno_error(rc));
  }
  if (request.working_dir) {
    if (int rc =
            ::posix_spawn_file_actions_addchdir_np(actions.get(), request.working_dir->c_str());
        rc != 0) {
      return make_error(errno_error(rc));
    }
  }
  // The child starts with default signal handling and nothing blocked, whatever this process
  // ignores (SIGPIPE) or blocks on its threads.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  ::posix_spawnattr_setsigmask(attributes.get(), &none);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_strings;
  argv_strings.reserve(request.args.size() + 1);
  argv_strings.push_back(request.program);
  argv_strings.insert(argv_strings.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env_strings = child_environment(request.extra_env);
  std::vector<char*> argv = as_argv(argv_strings);
  std::vector<char*> envp = as_argv(env_strings);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, request.program.c_str(), actions.get(), attributes.get(),
                         argv.data(), envp.data());
  if (rc != 0) return make_error(errno_error(rc));
  for (Fd& end : child_ends) end.reset();

  int pidfd = open_pidfd(pid);
  if (pidfd < 0) {
    int err = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return make_error(errno_error(err));
  }
  (void)::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<ChildProcess>(
      new LinuxChildProcess(pid, Fd(pidfd), std::move(parent_ends[0]), std::move(parent_ends[1]),
                            std::move(parent_ends[2])));
}

Result<std::string> LinuxProcessSpawner::own_executable_path() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return make_error(errno_error(errno));
  if (static_cast<size_t>(n) == path.size()) return make_error(errno_error(ENAMETOOLONG));
  path.resize(static_cast<size_t>(n));
  return path;
}

}  // namespace sondrel::platform
