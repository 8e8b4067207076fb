#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/asio.hpp"
#include "base/result.hpp"

namespace sondrel {

// One accepted TCP connection: raw bytes in and out.
//
// Threading: call from any coroutine; the operations run on the connection's own strand. At most
// one read and one write may be in flight at a time. A time-out cancels every operation then in
// flight on the connection (Asio offers no finer cancellation), but leaves it open: a listener
// may still answer a client that sent nothing in time.
class RawConnection {
 public:
  struct Impl;
  explicit RawConnection(std::shared_ptr<Impl> impl);
  RawConnection(RawConnection&&) noexcept;
  RawConnection& operator=(RawConnection&&) noexcept;
  ~RawConnection();  // closes the connection

  using Timeout = std::optional<std::chrono::milliseconds>;

  // What has arrived, at most `max_bytes` (at least 1) of it; empty once the peer has closed its
  // sending side.
  Task<Result<std::string>> read_some(size_t max_bytes, Timeout timeout = std::nullopt);
  Task<Result<void>> write_all(std::string bytes, Timeout timeout = std::nullopt);

  // Ends our sending side (the peer reads end of stream) and keeps the connection open for
  // reading, so that a reply is not cut short by a reset when unread bytes remain.
  void shutdown_send();
  void close();

  // The peer's IP address as text ("127.0.0.1", "::1"), read when the connection was accepted;
  // empty when the system could not tell.
  const std::string& peer_address() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// A TCP listener on 127.0.0.1 that hands each accepted connection to `handler`, each in a
// coroutine of its own on the given executor. Accepting stops with stop() or destruction;
// handlers already running carry on. Destroy it before the runtime that runs it.
class LoopbackAcceptor {
 public:
  using Handler = std::function<Task<void>(RawConnection)>;

  // Binds 127.0.0.1:`port` (0 for any free port) and starts accepting. A failure's message is the
  // system's text for it, e.g. "Address already in use".
  static Result<std::unique_ptr<LoopbackAcceptor>> open(asio::any_io_executor executor,
                                                        uint16_t port, Handler handler);

  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  uint16_t port() const { return port_; }
  void stop();

  struct State;

 private:
  LoopbackAcceptor(std::shared_ptr<State> state, uint16_t port);

  std::shared_ptr<State> state_;
  uint16_t port_;
};

}  // namespace sondrel
