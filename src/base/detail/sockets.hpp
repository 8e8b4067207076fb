#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "base/asio_net.hpp"
#include "base/result.hpp"

namespace sondrel::detail {

struct LoopbackListener {
  asio::ip::tcp::acceptor acceptor;  // on a strand of its own
  uint16_t port;                     // the port actually bound
};

// A listening socket on 127.0.0.1:`port` (0 for any free port), kept from child processes, on a
// new strand of `executor`. SO_REUSEADDR lets a fixed port be bound again while old connections
// linger in TIME_WAIT; Linux still refuses a port that another socket listens on. A failure's
// message is the system's text.
Result<LoopbackListener> listen_on_loopback(const asio::any_io_executor& executor, uint16_t port);

// Closes `acceptor` on its own strand, keeping `owner` (what holds the acceptor) alive until then.
void close_listener(asio::ip::tcp::acceptor& acceptor, std::shared_ptr<void> owner);

// The completion of a spawned connection coroutine: logs an exception that escaped it as
// "<what>: <its message>" (or "<what>" alone) under `tag`.
struct LogEscapedException {
  std::string_view tag;
  std::string_view what;
  void operator()(std::exception_ptr e) const;
};

// Accepts on `acceptor` until it is closed, each connection on a new strand of `executor` and
// kept from child processes, and hands it to `on_accepted` on the acceptor's strand. A failed
// accept (typically out of file descriptors) is logged under `log_tag` and retried after a pause
// instead of spinning. The caller keeps the acceptor alive until this returns.
Task<void> accept_connections(asio::ip::tcp::acceptor& acceptor, asio::any_io_executor executor,
                              std::string_view log_tag,
                              std::function<void(asio::ip::tcp::socket)> on_accepted);

// Asio opens and accepts sockets without close-on-exec; without it, a child process started
// meanwhile would hold our ports and connections open.
void keep_from_children(asio::ip::tcp::socket& socket);

}  // namespace sondrel::detail
