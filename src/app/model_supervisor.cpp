#include "app/model_supervisor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace sondrel::app {
namespace {

constexpr int kPollIntervalMs = 100;

// Both ends close-on-exec: no pipe of this process may leak into the model server, or closing
// one lifeline would depend on another process.
struct Pipe {
  int read_end = -1;
  int write_end = -1;

  static Result<Pipe> open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(Error::from_errno("pipe2", errno));
    return Pipe{fds[0], fds[1]};
  }
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

[[noreturn]] void child_failed(int error_fd, int err) {
  (void)::write(error_fd, &err, sizeof err);
  ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls until exec. Any failure is reported to
// the parent as an errno value through `error_fd`, which exec closes on success.
[[noreturn]] void exec_child(const char* path, char* const* argv, int error_fd, pid_t supervisor) {
  auto fail = [error_fd](int err) { child_failed(error_fd, err); };
  // A supervisor killed outright (no chance to kill us) must not leave a model server behind.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != supervisor) ::_exit(127);
  // No terminal is attached to the model server, as with a windowless console process.
  ::setsid();
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) fail(errno);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::dup2(null_fd, fd) < 0) fail(errno);
  }
  if (null_fd > 2) ::close(null_fd);
  // Only the three standard streams reach the child, whatever this process inherited; error_fd
  // stays open until exec closes it.
  if (error_fd > 3) ::close_range(3, static_cast<unsigned>(error_fd) - 1, 0);
  ::close_range(static_cast<unsigned>(error_fd) + 1, ~0U, 0);
  // The supervisor ignores SIGPIPE for itself; the model server gets the default back.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(path, argv);
  child_failed(error_fd, errno);
}

// Starts the child with null standard streams. The process is still single-threaded here, so
// fork is safe.
Result<pid_t> start_child(std::span<const std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Pipe errors = SONDREL_TRY(Pipe::open());
  pid_t self = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    close_fd(errors.read_end);
    close_fd(errors.write_end);
    return make_error(Error::from_errno("fork", err));
  }
  if (pid == 0) exec_child(argv[0], argv.data(), errors.write_end, self);

  close_fd(errors.write_end);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(errors.read_end, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close_fd(errors.read_end);
  if (n > 0) {
    ::waitpid(pid, nullptr, 0);
    return make_error(Error::from_errno("exec " + args[0], child_errno));
  }
  return pid;
}

// The "model-lifetime" thread: drains standard input until its end, then drops its end of the
// lifetime pipe, which is what the supervising loop waits for.
void* lifetime_main(void* arg) {
  int signal_fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  char buffer[256];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(signal_fd);
  return nullptr;
}

Result<void> start_lifetime_thread(int signal_fd) {
  pthread_t thread;
  int err = ::pthread_create(&thread, nullptr, lifetime_main,
                             reinterpret_cast<void*>(static_cast<intptr_t>(signal_fd)));
  if (err != 0) return make_error(Error::from_errno("model-lifetime thread", err));
  ::pthread_setname_np(thread, "model-lifetime");
  ::pthread_detach(thread);
  return {};
}

Result<void> write_pid_line(pid_t pid) {
  std::string line = std::to_string(pid) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(Error::from_errno("write process id", errno));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Polls the child, sleeping up to 100 ms on the lifetime pipe between polls. Returns the child's
// exit code, or 0 when the lifeline closed; `reaped` tells whether the child is already gone.
Result<int> supervise(pid_t child, int lifetime_fd, bool& reaped) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r < 0) {
      if (errno == EINTR) continue;
      return make_error(Error::from_errno("waitpid", errno));
    }
    if (r == child) {
      reaped = true;
      return exit_code_of(status);
    }
    pollfd p{lifetime_fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kPollIntervalMs);
    if (ready > 0) return 0;  // message or hang-up: the lifeline has closed
    if (ready < 0 && errno != EINTR) return make_error(Error::from_errno("poll", errno));
  }
}

}  // namespace

Result<int> run_model_supervisor(std::span<const std::string> args) {
  if (args.empty()) return make_error("Missing model executable");

  // A parent that stops reading must surface as a write error, not kill us before the child.
  ::signal(SIGPIPE, SIG_IGN);

  pid_t child = SONDREL_TRY(start_child(args));

  bool reaped = false;
  Result<int> result = [&]() -> Result<int> {
    Pipe lifetime = SONDREL_TRY(Pipe::open());
    if (auto started = start_lifetime_thread(lifetime.write_end); !started) {
      close_fd(lifetime.write_end);
      close_fd(lifetime.read_end);
      return make_error(started.error());
    }
    SONDREL_TRY(write_pid_line(child));
    return supervise(child, lifetime.read_end, reaped);
  }();

  if (!reaped) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return result;
}

void check_supervisor_mode(std::span<const std::string> args) {
  if (args.size() < 2 || args[1] != kSupervisorSwitch) return;
  Result<int> code = run_model_supervisor(args.subspan(2));
  ::_exit(code ? *code : 1);
}

}  // namespace sondrel::app
