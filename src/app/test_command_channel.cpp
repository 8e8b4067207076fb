#include "app/test_command_channel.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/log.hpp"

namespace sondrel::app {
namespace {

using json = nlohmann::json;

// A request line longer than this is refused: the commands' arguments are small.
constexpr size_t kMaxLineBytes = 1 << 20;
// A client that connects and sends nothing does not hold the channel up for long.
constexpr int kReadTimeoutSeconds = 10;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client left; nobody to answer
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The line up to its '\n' (or the end of the stream); none when the client sent too much or the
// read failed.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char buffer[4096];
  while (line.size() <= kMaxLineBytes) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return line;
    line.append(buffer, static_cast<size_t>(n));
    if (size_t end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

std::string error_line(const std::string& text) { return json{{"error", text}}.dump() + "\n"; }

// One call's answer, which may come from any thread, after the channel stopped waiting too.
struct PendingReply {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<shell::CommandRequest::Reply> reply;
};

}  // namespace

Result<std::unique_ptr<TestCommandChannel>> TestCommandChannel::open(
    const std::filesystem::path& socket_path, shell::Shell& shell, CommandDispatch& dispatch) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.size() >= sizeof address.sun_path) {
    return make_error("test command socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  struct stat existing;
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return make_error(path + " exists and is not a socket");
    ::unlink(path.c_str());
  }
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return make_error(errno_text("socket"));
  auto fail = [&](const char* what) -> Result<std::unique_ptr<TestCommandChannel>> {
    std::string text = errno_text(what);
    ::close(listener);
    return make_error(text);
  };
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail("bind");
  }
  // The umask decides the mode bind gives; the folder is private already, the socket is too.
  if (::chmod(path.c_str(), 0700) != 0) return fail("chmod");
  if (::listen(listener, 4) != 0) return fail("listen");
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) return fail("eventfd");
  return std::unique_ptr<TestCommandChannel>(
      new TestCommandChannel(socket_path, listener, wake, shell, dispatch));
}

TestCommandChannel::TestCommandChannel(std::filesystem::path path, int listener, int wake,
                                       shell::Shell& shell, CommandDispatch& dispatch)
    : path_(std::move(path)), listener_(listener), wake_(wake), shell_(shell), dispatch_(dispatch) {
  thread_ = std::thread([this] { serve(); });
}

TestCommandChannel::~TestCommandChannel() {
  stopping_.store(true);
  const uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  thread_.join();
  ::close(listener_);
  ::close(wake_);
  ::unlink(path_.c_str());
}

void TestCommandChannel::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log_failure("TestChannel", errno_text("poll"));
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void TestCommandChannel::answer(int connection) {
  timeval timeout{.tv_sec = kReadTimeoutSeconds, .tv_usec = 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::optional<std::string> line = read_line(connection);
  if (!line) return write_all(connection, error_line("the request line did not arrive"));
  json request = json::parse(*line, nullptr, false);
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
    return write_all(connection,
                     error_line("a request is one JSON line {\"command\": NAME, \"args\": {...}}"));
  }
  const json args = request.value("args", json::object());
  if (!args.is_object() && !args.is_null()) {
    return write_all(connection, error_line("\"args\" is not an object"));
  }

  auto pending = std::make_shared<PendingReply>();
  auto call = std::make_shared<shell::CommandRequest>();
  call->command = request["command"].get<std::string>();
  call->json_args = args.is_null() ? "{}" : args.dump();
  call->window_label = "main";
  call->shell = &shell_;
  call->respond = [pending](shell::CommandRequest::Reply reply) {
    std::lock_guard lock(pending->mutex);
    if (!pending->reply) pending->reply = std::move(reply);
    pending->changed.notify_all();
  };
  shell_.post_to_ui([this, call] {
    if (!dispatch_.dispatch_command(*call)) {
      call->respond(
          {.ok = false, .json = json(shell::command_not_found_text(call->command)).dump()});
    }
  });

  // Waited for in slices, so that a channel closing meanwhile (the UI thread no longer runs the
  // call) stops waiting.
  std::unique_lock lock(pending->mutex);
  const auto deadline = std::chrono::steady_clock::now() + kReplyDeadline;
  while (!pending->reply && !stopping_.load() && std::chrono::steady_clock::now() < deadline) {
    pending->changed.wait_for(lock, std::chrono::milliseconds(100));
  }
  if (!pending->reply) {
    lock.unlock();
    return write_all(connection, error_line("Command " + call->command + " was not answered in " +
                                            std::to_string(kReplyDeadline.count()) + " s"));
  }
  const shell::CommandRequest::Reply reply = *pending->reply;
  lock.unlock();
  json value = json::parse(reply.json, nullptr, false);
  if (value.is_discarded()) value = reply.json;  // answered with text that is not JSON: kept as is
  write_all(connection, json{{reply.ok ? "reply" : "error", value}}.dump() + "\n");
}

}  // namespace sondrel::app
