// A child process for the process tests:
//   exit N          exit with code N at once
//   signal N        end by signal N
//   sleep           wait until killed
//   report FILE ... write what this process received to FILE (arguments, streams, working
//                   folder, environment), then wait until killed
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string fd_target(int fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  char buf[512];
  ssize_t n = ::readlink(path, buf, sizeof buf - 1);
  if (n < 0) return "closed";
  return std::string(buf, static_cast<size_t>(n));
}

int extra_open_fds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != ::dirfd(dir)) ++count;
  }
  ::closedir(dir);
  return count;
}

void write_report(const char* file, int argc, char** argv) {
  int extra_fds = extra_open_fds();  // before the report itself opens one
  std::string tmp = std::string(file) + ".tmp";
  FILE* out = std::fopen(tmp.c_str(), "w");
  if (out == nullptr) std::exit(90);
  int deathsig = 0;
  ::prctl(PR_GET_PDEATHSIG, &deathsig);
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  std::fprintf(out, "pid %d\n", static_cast<int>(::getpid()));
  std::fprintf(out, "deathsig %d\n", deathsig);
  std::fprintf(out, "session_leader %d\n", ::getsid(0) == ::getpid() ? 1 : 0);
  std::fprintf(out, "sigpipe_default %d\n", pipe_action.sa_handler == SIG_DFL ? 1 : 0);
  for (int fd = 0; fd <= 2; ++fd) std::fprintf(out, "fd%d %s\n", fd, fd_target(fd).c_str());
  std::fprintf(out, "extra_fds %d\n", extra_fds);
  char cwd[4096];
  std::fprintf(out, "cwd %s\n", ::getcwd(cwd, sizeof cwd) ? cwd : "?");
  for (char** e = environ; *e != nullptr; ++e) {
    const char* equals = std::strchr(*e, '=');
    if (equals == nullptr) continue;
    std::fprintf(out, "env:%.*s %s\n", static_cast<int>(equals - *e), *e, equals + 1);
  }
  // Arguments as length-prefixed records, so that any byte survives the trip.
  for (int i = 0; i < argc; ++i) {
    std::fprintf(out, "arg %zu ", std::strlen(argv[i]));
    std::fwrite(argv[i], 1, std::strlen(argv[i]), out);
    std::fputc('\n', out);
  }
  std::fclose(out);
  std::rename(tmp.c_str(), file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::string mode = argv[1];
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "signal" && argc == 3) {
    int sig = std::atoi(argv[2]);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return 65;
  }
  if (mode == "report" && argc >= 3) write_report(argv[2], argc - 3, argv + 3);
  if (mode == "sleep" || mode == "report") {
    for (;;) ::pause();
  }
  return 64;
}
