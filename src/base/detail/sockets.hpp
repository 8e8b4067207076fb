#pragma once

#include <cstdint>
#include <memory>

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

// Asio opens and accepts sockets without close-on-exec; without it, a child process started
// meanwhile would hold our ports and connections open.
void keep_from_children(asio::ip::tcp::socket& socket);

}  // namespace sondrel::detail
