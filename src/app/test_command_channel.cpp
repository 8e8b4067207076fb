#include "app/test_command_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "base/json_writer.hpp"

namespace sondrel::app {
namespace {

// A command that has not answered by then is reported, so that a test fails instead of hanging.
constexpr auto kReplyDeadline = std::chrono::seconds(60);

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Result<std::unique_ptr<TestCommandChannel>> TestCommandChannel::open(
    std::filesystem::path socket_path, shell::CommandHandler handler, shell::Shell& shell) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    return make_error("test command socket path is empty or too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return tl::unexpected(Error::from_errno("socket", errno));
  ::unlink(path.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 4) != 0) {
    Error error = Error::from_errno("binding " + path, errno);
    ::close(listener);
    return tl::unexpected(error);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    Error error = Error::from_errno("pipe", errno);
    ::close(listener);
    ::unlink(path.c_str());
    return tl::unexpected(error);
  }
  return std::unique_ptr<TestCommandChannel>(new TestCommandChannel(
      std::move(socket_path), listener, wake[0], wake[1], std::move(handler), shell));
}

TestCommandChannel::TestCommandChannel(std::filesystem::path path, int listener, int wake_read,
                                       int wake_write, shell::CommandHandler handler,
                                       shell::Shell& shell)
    : path_(std::move(path)),
      listener_(listener),
      wake_read_(wake_read),
      wake_write_(wake_write),
      handler_(std::move(handler)),
      shell_(shell) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "test-commands");
    run();
  });
}

TestCommandChannel::~TestCommandChannel() {
  char byte = 0;
  (void)!::write(wake_write_, &byte, 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_read_);
  ::close(wake_write_);
  ::unlink(path_.c_str());
}

bool TestCommandChannel::wait_readable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
  while (true) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN) != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void TestCommandChannel::run() {
  while (wait_readable(listener_)) {
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    serve(connection);
    ::close(connection);
  }
}

void TestCommandChannel::serve(int connection) {
  std::string buffer;
  while (wait_readable(connection)) {
    char chunk[4096];
    ssize_t n = ::recv(connection, chunk, sizeof(chunk), 0);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      size_t space = line.find(' ');
      std::string args = space == std::string::npos ? "" : line.substr(space + 1);

      shell::CommandRequest request;
      request.command = line.substr(0, space);
      request.json_args = args.empty() ? "{}" : args;
      request.window_label = "main";
      request.shell = &shell_;
      auto answer = std::make_shared<std::promise<shell::CommandRequest::Reply>>();
      std::future<shell::CommandRequest::Reply> reply = answer->get_future();
      request.respond = [answer](shell::CommandRequest::Reply r) {
        try {
          answer->set_value(std::move(r));
        } catch (const std::future_error&) {
          // A second answer to one call; the first one stands.
        }
      };
      std::string text;
      if (!handler_(request)) {
        text = "error " + write_json_text(shell::command_not_found_text(request.command));
      } else if (reply.wait_for(kReplyDeadline) != std::future_status::ready) {
        text = "error " + write_json_text(std::string("no reply in time"));
      } else {
        shell::CommandRequest::Reply r = reply.get();
        text = (r.ok ? "ok " : "error ") + r.json;
      }
      write_all(connection, text + "\n");
    }
  }
}

}  // namespace sondrel::app
