#include "support/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace sondrel::testing {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

struct LoopbackHttpServer::Impl {
  int listen_fd = -1;
  int wake[2] = {-1, -1};  // written once at shutdown; stays readable so every wait ends
  uint16_t port = 0;
  bool record = true;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::map<std::string, Handler> routes;               // guarded by mutex
  std::vector<RecordedRequest> received;               // guarded by mutex
  std::map<uint64_t, std::thread> connection_threads;  // guarded by mutex
  std::vector<uint64_t> finished;                      // ended, not yet joined; guarded by mutex
  std::set<int> open_fds;                              // guarded by mutex
  size_t accepted = 0;                                 // guarded by mutex
  bool stopping = false;                               // guarded by mutex

  // Waits up to `timeout` (forever when negative) for `fd` to become readable; false when the
  // server is shutting down first.
  bool wait_readable(int fd, int timeout_ms, bool* ready) {
    pollfd fds[2] = {{wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
    int nfds = fd >= 0 ? 2 : 1;
    for (;;) {
      int n = ::poll(fds, static_cast<nfds_t>(nfds), timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) die("poll");
      if (fds[0].revents) return false;
      if (ready) *ready = nfds == 2 && fds[1].revents != 0;
      return true;
    }
  }

  // Sleeps, cut short by shutdown (then false).
  bool pause_for(std::chrono::milliseconds d) {
    if (d.count() <= 0) return true;
    return wait_readable(-1, static_cast<int>(d.count()), nullptr);
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads more bytes into `buffer`; false at end of stream, on error or at shutdown.
  bool read_more(int fd, std::string& buffer) {
    bool ready = false;
    if (!wait_readable(fd, -1, &ready) || !ready) return false;
    char chunk[16384];
    ssize_t n;
    do {
      n = ::recv(fd, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }

  // One request off the connection; none when it closed or did not speak HTTP.
  std::optional<RecordedRequest> read_request(int fd, std::string& buffer) {
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!buffer.empty() && (buffer[0] < 'A' || buffer[0] > 'Z')) break;
      if (buffer.size() > 65536 || !read_more(fd, buffer)) return std::nullopt;
    }
    if (buffer[0] < 'A' || buffer[0] > 'Z') {
      send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return std::nullopt;
    }
    std::string_view head(buffer.data(), head_end);
    RecordedRequest request;
    size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (line_end != std::string_view::npos) {
      size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string_view line = head.substr(
          start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
    }
    buffer.erase(0, head_end + 4);
    uint64_t length = 0;
    if (auto text = request.header("Content-Length")) length = parse_u64(*text).value_or(0);
    while (buffer.size() < length) {
      if (!read_more(fd, buffer)) return std::nullopt;
    }
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return request;
  }

  // Sends the reply; false when the connection is to be closed afterwards.
  bool send_reply(int fd, const RecordedRequest& request, ScriptedReply reply) {
    if (!pause_for(reply.delay) || reply.drop_before_reply) return false;
    std::string body = std::move(reply.body);
    std::vector<std::pair<std::string, std::string>> headers = reply.headers;
    if (reply.serve_ranges) {
      auto range = request.header("Range");
      std::string_view prefix = "bytes=";
      if (range && range->starts_with(prefix) && range->ends_with("-")) {
        uint64_t from = parse_u64(std::string_view(*range).substr(
                                      prefix.size(), range->size() - prefix.size() - 1))
                            .value_or(0);
        std::string total = std::to_string(body.size());
        if (from < body.size()) {
          reply.status = 206;
          headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                    std::to_string(body.size() - 1) + "/" + total);
          body.erase(0, from);
        } else {
          reply.status = 416;
          headers.emplace_back("Content-Range", "bytes */" + total);
          body.clear();
        }
      }
    }
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    bool chunked = !reply.chunks.empty();
    if (chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else {
      head += "Content-Length: " + std::to_string(reply.announced_length.value_or(body.size())) +
              "\r\n";
    }
    head += "\r\n";
    bool head_only = request.method == "HEAD";
    if (!chunked) {
      if (!head_only) head += body;
      if (!send_all(fd, head)) return false;
    } else {
      if (!send_all(fd, head)) return false;
      for (size_t i = 0; i < reply.chunks.size(); ++i) {
        if (i > 0) {
          if (!pause_for(reply.pause)) return false;
          if (reply.before_chunk) reply.before_chunk(i);
        }
        const std::string& chunk = reply.chunks[i];
        if (chunk.empty()) continue;  // an empty chunk would end the body
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        if (!send_all(fd, size) || !send_all(fd, chunk) || !send_all(fd, "\r\n")) return false;
      }
      if (!send_all(fd, "0\r\n\r\n")) return false;
    }
    auto connection = request.header("Connection");
    return !reply.announced_length && !(connection && iequals(*connection, "close"));
  }

  void serve(uint64_t id, int fd) {
    std::string buffer;
    for (;;) {
      std::optional<RecordedRequest> request = read_request(fd, buffer);
      if (!request) break;
      Handler handler;
      {
        std::lock_guard lock(mutex);
        if (record) received.push_back(*request);
        std::string path = request->target.substr(0, request->target.find('?'));
        if (auto it = routes.find(path); it != routes.end()) handler = it->second;
      }
      ScriptedReply reply;
      if (handler) {
        reply = handler(*request);
      } else {
        reply.status = 404;
      }
      if (!send_reply(fd, *request, std::move(reply))) break;
    }
    std::lock_guard lock(mutex);
    open_fds.erase(fd);
    ::close(fd);
    finished.push_back(id);
  }

  // Joins the connection threads that have ended, so a long run does not pile them up.
  void reap_finished() {
    for (uint64_t id : finished) {
      auto it = connection_threads.find(id);
      it->second.join();
      connection_threads.erase(it);
    }
    finished.clear();
  }

  void accept_loop() {
    for (;;) {
      bool ready = false;
      if (!wait_readable(listen_fd, -1, &ready)) return;
      if (!ready) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        return;
      }
      // Replies go out in several writes; without this, Nagle and delayed ACKs stall each by 40 ms.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      reap_finished();
      uint64_t id = ++accepted;
      open_fds.insert(fd);
      connection_threads.emplace(id, std::thread([this, id, fd] {
                                   ::pthread_setname_np(::pthread_self(), "http-peer-conn");
                                   serve(id, fd);
                                 }));
    }
  }
};

LoopbackHttpServer::LoopbackHttpServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->record = options.record_requests;
  if (::pipe2(impl_->wake, O_CLOEXEC) != 0) die("pipe2");
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listen_fd < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  if (::listen(impl_->listen_fd, 64) != 0) die("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    die("getsockname");
  }
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([impl = impl_.get()] {
    ::pthread_setname_np(::pthread_self(), "http-peer");
    impl->accept_loop();
  });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  std::map<uint64_t, std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // A connection thread blocked in send() to a client that stopped reading wakes up here.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  char byte = 1;
  while (::write(impl_->wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
  impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mutex);
    threads = std::move(impl_->connection_threads);
  }
  for (auto& [id, t] : threads) t.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

uint16_t LoopbackHttpServer::port() const { return impl_->port; }

std::string LoopbackHttpServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(target);
}

void LoopbackHttpServer::on(std::string path, ScriptedReply reply) {
  on(std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void LoopbackHttpServer::on(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(path)] = std::move(handler);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

size_t LoopbackHttpServer::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace sondrel::testing
