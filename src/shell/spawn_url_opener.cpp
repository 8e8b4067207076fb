#include "shell/spawn_url_opener.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/files.hpp"

extern char** environ;

namespace sondrel::shell {
namespace {

bool in_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty()) continue;
    std::string candidate = std::string(folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The opener may run as long as the program it hands over to; it is reaped off the caller's
// thread so that no zombie is left behind.
void reap_later(pid_t pid) {
  std::thread([pid] {
    pthread_setname_np(pthread_self(), "url-opener");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::vector<std::string> default_open_command() {
  if (in_path("xdg-open")) return {"xdg-open"};
  if (in_path("gio")) return {"gio", "open"};
  return {};
}

SpawnUrlOpener::SpawnUrlOpener(web::PermissionTable permissions, std::vector<std::string> command)
    : permissions_(std::move(permissions)),
      command_(command.empty() ? default_open_command() : std::move(command)) {}

Result<void> SpawnUrlOpener::open_url(std::string_view url) {
  if (!permissions_.may_open_url(url)) return make_error(web::not_allowed_to_open_text(url));
  return start(std::string(url));
}

Result<void> SpawnUrlOpener::reveal_in_folder(std::string_view path) {
  std::filesystem::path target(path);
  if (!target.is_absolute()) return make_error("not an absolute path: " + std::string(path));
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    return make_error(std::string(path) + ": " + os_error(errno).message);
  }
  return start(target.parent_path().string());
}

Result<void> SpawnUrlOpener::start(const std::string& target) {
  if (command_.empty()) return make_error("no program to open addresses with (xdg-open or gio)");
  std::vector<std::string> args = command_;
  args.push_back(target);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The opener must not share the application's process group: a signal to the application
  // (Ctrl+C in a terminal) should not take the browser it started with it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  pid_t pid = -1;
  int err = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return make_error(command_.front() + ": " + os_error(err).message);
  reap_later(pid);
  return {};
}

}  // namespace sondrel::shell
