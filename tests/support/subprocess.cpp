#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace sondrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("pipe2");
    std::abort();
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Subprocess Subprocess::start(const std::vector<std::string>& argv, Options options) {
  // Test processes must not die of a child closing its end of a pipe.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2] = {-1, -1}, out[2], err[2];
  if (options.in == Stdin::kPipe) make_pipe(in);
  make_pipe(out);
  make_pipe(err);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    int in_fd = options.in == Stdin::kPipe ? in[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(in_fd, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::execv(args[0], args.data());
    ::_exit(126);
  }
  Subprocess p;
  p.pid_ = pid;
  if (options.in == Stdin::kPipe) {
    ::close(in[0]);
    p.stdin_fd_ = in[1];
  }
  ::close(out[1]);
  ::close(err[1]);
  if (options.out == Stdout::kBrokenPipe) {
    ::close(out[0]);
  } else {
    p.stdout_fd_ = out[0];
  }
  p.stderr_fd_ = err[0];
  return p;
}

Subprocess::Subprocess(Subprocess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      stdin_fd_(std::exchange(o.stdin_fd_, -1)),
      stdout_fd_(std::exchange(o.stdout_fd_, -1)),
      stderr_fd_(std::exchange(o.stderr_fd_, -1)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)),
      stdout_consumed_(o.stdout_consumed_),
      exit_code_(o.exit_code_) {}

Subprocess::~Subprocess() {
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

void Subprocess::write_stdin(const std::string& bytes) {
  if (stdin_fd_ >= 0) (void)::write(stdin_fd_, bytes.data(), bytes.size());
}

void Subprocess::close_stdin() { close_fd(stdin_fd_); }

void Subprocess::kill(int signal) {
  if (pid_ > 0 && !exit_code_) ::kill(pid_, signal);
}

// Reads what is available on stdout and stderr, waiting at most `timeout_ms` for the first byte.
void Subprocess::drain(int timeout_ms) {
  pollfd fds[2] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) <= 0) return;
  int* owners[2] = {&stdout_fd_, &stderr_fd_};
  std::string* sinks[2] = {&stdout_, &stderr_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[4096];
    ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      sinks[i]->append(buf, static_cast<size_t>(n));
    } else {
      close_fd(*owners[i]);
    }
  }
}

std::optional<std::string> Subprocess::read_stdout_line(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t nl = stdout_.find('\n', stdout_consumed_);
    if (nl != std::string::npos) {
      std::string line = stdout_.substr(stdout_consumed_, nl + 1 - stdout_consumed_);
      stdout_consumed_ = nl + 1;
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || stdout_fd_ < 0) return std::nullopt;
    drain(static_cast<int>(left.count()));
  }
}

std::optional<int> Subprocess::wait(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!exit_code_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = exit_code_of(status);
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    if (stdout_fd_ >= 0 || stderr_fd_ >= 0) {
      drain(10);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Collect what is left; the child's streams are closed or about to be.
  for (int i = 0; i < 100 && (stdout_fd_ >= 0 || stderr_fd_ >= 0); ++i) drain(10);
  return exit_code_;
}

namespace {

struct ProcStat {
  char state = 'X';
  pid_t ppid = 0;
};

std::optional<ProcStat> read_proc_stat(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // "pid (comm) state ppid ...": comm may hold blanks or parentheses, so read after the last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  ProcStat s;
  rest >> s.state >> s.ppid;
  return s;
}

}  // namespace

bool process_alive(pid_t pid) {
  std::optional<ProcStat> s = read_proc_stat(std::to_string(pid));
  return s && s->state != 'Z' && s->state != 'X';
}

std::vector<pid_t> live_children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::optional<ProcStat> s = read_proc_stat(name);
    if (s && s->ppid == parent && s->state != 'Z' && s->state != 'X') {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

void become_child_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace sondrel::testing
