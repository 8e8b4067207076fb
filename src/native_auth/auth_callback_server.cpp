#include "native_auth/auth_callback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "base/json_writer.hpp"
#include "native_auth/sign_in_callback.hpp"

namespace sondrel::native_auth {
namespace {

constexpr std::chrono::seconds kConnectionReadLimit{2};
constexpr int kPollStepMs = 200;

std::string system_text(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

AuthCallbackServer::~AuthCallbackServer() {
  std::jthread thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
  }
  // Destroying the thread asks it to stop and joins it.
}

Result<std::string> AuthCallbackServer::start_auth_callback_server(shell::Shell* shell) {
  std::lock_guard lock(mutex_);
  url_.reset();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return make_error("auth callback port unavailable: " + system_text(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kAuthCallbackPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    int error = errno;
    ::close(fd);
    return make_error("auth callback port unavailable: " + system_text(error));
  }
  // The wait is counted from the command, not from whenever the thread gets going.
  const Clock::SteadyTime deadline = clock_.steady_now() + kAuthCallbackWaitLimit;
  // The previous listener has closed its port (or the bind above would have failed): its thread
  // is ending, so joining it here is brief.
  thread_ = std::jthread([this, fd, shell, deadline](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "auth-callback");
    serve(fd, shell, deadline, stop);
  });
  return std::string(kAuthCallbackRedirect);
}

std::optional<std::string> AuthCallbackServer::take_auth_callback_url() {
  std::lock_guard lock(mutex_);
  return std::exchange(url_, std::nullopt);
}

void AuthCallbackServer::serve(int listener, shell::Shell* shell, Clock::SteadyTime deadline,
                               std::stop_token stop) {
  while (!stop.stop_requested() && clock_.steady_now() < deadline) {
    pollfd waiting{listener, POLLIN, 0};
    int ready = ::poll(&waiting, 1, kPollStepMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    // A client that sends nothing must not hold the one listener up.
    timeval limit{kConnectionReadLimit.count(), 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head(kFixedPortReadLimit, '\0');
    ssize_t n = ::recv(connection, head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::optional<std::string> target = fixed_port_callback_target(head);
    if (!target) {
      write_all(connection, kBadRequestReply);
      ::close(connection);
      continue;
    }
    std::string url = std::string(kAuthCallbackOrigin) + *target;
    {
      std::lock_guard lock(mutex_);
      url_ = url;
    }
    if (shell != nullptr && !stop.stop_requested()) {
      JsonWriter writer;
      writer.begin_object();
      writer.field("url", url);
      writer.end_object();
      (void)shell->emit(kAuthCallbackEvent, writer.take_text());
    }
    write_all(connection, sign_in_result_page(true));
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
    break;
  }
  ::close(listener);
}

}  // namespace sondrel::native_auth
