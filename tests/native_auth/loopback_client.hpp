#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sondrel::native_auth::testing {

// What a raw client of a loopback port saw.
struct LoopbackExchange {
  bool connected = false;
  std::string received;  // everything until the server closed (or the read deadline)
};

// Connects to 127.0.0.1:`port`, sends `bytes`, optionally ends its sending side, and reads until
// the server closes. The read deadline only guards against a hang.
inline LoopbackExchange loopback_exchange(uint16_t port, std::string_view bytes,
                                          bool end_sending = false, int read_deadline_s = 20) {
  LoopbackExchange out;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return out;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return out;
  }
  out.connected = true;
  timeval limit{read_deadline_s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (end_sending) ::shutdown(fd, SHUT_WR);
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.received.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// "GET {target} HTTP/1.1" with the given Host, as a browser sends it.
inline std::string browser_get(std::string_view target, std::string_view host) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
         "\r\nUser-Agent: stand-in\r\nAccept: text/html\r\nConnection: close\r\n\r\n";
}

}  // namespace sondrel::native_auth::testing
