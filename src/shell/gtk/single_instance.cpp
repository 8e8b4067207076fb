#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"

namespace sondrel::shell::gtk {
namespace {

constexpr size_t kMaxMessageBytes = 1024 * 1024;
constexpr int kExchangeTimeoutSeconds = 5;
constexpr std::string_view kAck = "ok\n";

Error socket_error(const std::filesystem::path& path, int err) {
  return Error{path.string() + ": " + os_error(err).message};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    return make_error(path.string() + ": the path is too long for a socket");
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void set_exchange_timeouts(int fd) {
  timeval timeout{kExchangeTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads up to the first line feed (not kept), the end of the stream, or the limit.
std::optional<std::string> receive_line(int fd, size_t limit) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    if (size_t end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
    if (text.size() > limit) return std::nullopt;
  }
}

enum class Handover { kDelivered, kNoSocket, kStale };

// Connects to a running instance and hands it the launch; kNoSocket or kStale when no instance
// listens there (no socket file, or one whose instance is gone).
Result<Handover> hand_over(const std::filesystem::path& path, const LaunchMessage& launch) {
  sockaddr_un address = SONDREL_TRY(socket_address(path));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return make_error(socket_error(path, errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int err = errno;
    ::close(fd);
    if (err == ENOENT) return Handover::kNoSocket;
    if (err == ECONNREFUSED) return Handover::kStale;
    return make_error(socket_error(path, err));
  }
  set_exchange_timeouts(fd);
  bool sent = send_all(fd, launch_message_text(launch) + "\n");
  ::shutdown(fd, SHUT_WR);
  // The answer only tells that the launch arrived; a running instance that takes long to
  // answer is still the instance.
  std::optional<std::string> ack = sent ? receive_line(fd, 16) : std::nullopt;
  ::close(fd);
  if (!sent) return make_error(path.string() + ": the running instance did not take the launch");
  if (!ack || *ack + "\n" != kAck) {
    log_failure("SingleInstance", "the running instance did not confirm the launch");
  }
  return Handover::kDelivered;
}

}  // namespace

std::string launch_message_text(const LaunchMessage& launch) {
  JsonWriter writer;
  writer.begin_object();
  writer.field("args", launch.args);
  writer.field("cwd", launch.cwd);
  writer.end_object();
  return writer.take_text();
}

Result<LaunchMessage> read_launch_message(std::string_view text) {
  JsonDocument document = SONDREL_TRY(JsonDocument::parse(text));
  JsonView root = document.root();
  if (root.kind() != JsonKind::object) return make_error(root.invalid_type("a launch message"));
  LaunchMessage launch;
  bool has_args = false, has_cwd = false;
  for (const JsonView::Member& member : root.members()) {
    std::string_view key = member.key.as_string();
    if (key == "args") {
      if (member.value.kind() != JsonKind::array)
        return make_error(member.value.invalid_type("a sequence"));
      for (JsonView arg : member.value.elements()) {
        if (arg.kind() != JsonKind::string) return make_error(arg.invalid_type("a string"));
        launch.args.emplace_back(arg.as_string());
      }
      has_args = true;
    } else if (key == "cwd") {
      if (member.value.kind() != JsonKind::string)
        return make_error(member.value.invalid_type("a string"));
      launch.cwd = member.value.as_string();
      has_cwd = true;
    }
  }
  if (!has_args || !has_cwd) return make_error("a launch message needs args and cwd");
  return launch;
}

Result<std::unique_ptr<InstanceListener>> InstanceListener::listen(
    std::filesystem::path socket_path, LaunchHandler on_launch) {
  sockaddr_un address = SONDREL_TRY(socket_address(socket_path));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return make_error(socket_error(socket_path, errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    int err = errno;
    ::close(fd);
    return make_error(socket_error(socket_path, err));
  }
  ::chmod(socket_path.c_str(), 0600);
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    ::unlink(socket_path.c_str());
    return make_error(Error::from_errno("eventfd", err));
  }
  std::unique_ptr<InstanceListener> listener(
      new InstanceListener(std::move(socket_path), fd, wake, std::move(on_launch)));
  struct stat info {};
  if (::stat(listener->socket_path_.c_str(), &info) == 0) {
    listener->device_ = info.st_dev;
    listener->inode_ = info.st_ino;
  }
  listener->thread_ = std::thread([l = listener.get()] { l->run(); });
  return listener;
}

InstanceListener::InstanceListener(std::filesystem::path socket_path, int listen_fd, int wake_fd,
                                   LaunchHandler on_launch)
    : socket_path_(std::move(socket_path)),
      listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      on_launch_(std::move(on_launch)) {}

InstanceListener::~InstanceListener() {
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  struct stat info {};
  if (::stat(socket_path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
    ::unlink(socket_path_.c_str());
  }
  ::close(listen_fd_);
  ::close(wake_fd_);
}

void InstanceListener::run() {
  pthread_setname_np(pthread_self(), "single-instance");
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log_failure("SingleInstance", "waiting for launches failed: " + os_error(errno).message);
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    serve(connection);
  }
}

void InstanceListener::serve(int connection) {
  // Only this user can reach the socket's folder; the credentials are checked all the same.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      peer.uid != ::getuid()) {
    ::close(connection);
    return;
  }
  set_exchange_timeouts(connection);
  std::optional<std::string> line = receive_line(connection, kMaxMessageBytes);
  Result<LaunchMessage> launch =
      line ? read_launch_message(*line) : make_error("no launch message arrived");
  if (launch) send_all(connection, kAck);
  ::close(connection);
  if (!launch) {
    log_failure("SingleInstance",
                "a later launch sent no usable message: " + launch.error().message);
    return;
  }
  on_launch_(std::move(*launch));
}

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& socket_path,
                                            const LaunchMessage& launch,
                                            InstanceListener::LaunchHandler on_launch) {
  // Two launches at the same moment may both find no instance; the one that loses the bind
  // tries again and then finds the winner.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Handover handover = SONDREL_TRY(hand_over(socket_path, launch));
    if (handover == Handover::kDelivered) return InstanceClaim{};
    if (handover == Handover::kStale && ::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
      return make_error(socket_error(socket_path, errno));
    }
    Result<std::unique_ptr<InstanceListener>> listener =
        InstanceListener::listen(socket_path, on_launch);
    if (listener) return InstanceClaim{std::move(*listener)};
    if (attempt == 2) return make_error(listener.error());
  }
  return make_error(socket_path.string() + ": no single instance could be claimed");
}

Result<std::filesystem::path> private_runtime_folder(const EnvLookup& lookup,
                                                     std::string_view identifier) {
  std::filesystem::path folder;
  std::optional<std::string> runtime = lookup("XDG_RUNTIME_DIR");
  struct stat info {};
  if (runtime && !runtime->empty() && (*runtime)[0] == '/' &&
      ::stat(runtime->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    folder = std::filesystem::path(*runtime) / std::string(identifier);
  } else {
    folder = std::filesystem::path("/tmp") /
             (std::string(identifier) + "-" + std::to_string(::getuid()));
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error(socket_error(folder, errno));
  }
  if (::lstat(folder.c_str(), &info) != 0) return make_error(socket_error(folder, errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return make_error(folder.string() + ": not a private folder of this user");
  }
  return folder;
}

}  // namespace sondrel::shell::gtk
