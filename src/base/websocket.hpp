#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/asio.hpp"
#include "base/result.hpp"

namespace sondrel {

// One whole WebSocket message.
//
// It has constructors so that it is not an aggregate: g++ 12 corrupts an aggregate temporary that
// lives across a co_await, as in `co_await socket.write({false, "hi"})`.
struct WebSocketMessage {
  WebSocketMessage() = default;
  WebSocketMessage(bool is_binary, std::string bytes) : binary(is_binary), data(std::move(bytes)) {}

  bool binary = false;
  std::string data;

  friend bool operator==(const WebSocketMessage&, const WebSocketMessage&) = default;
};

// A read that got no message fails with one of the codes closed_by_peer (the peer started the
// closing handshake), closed_locally (the peer answered our close()), transport (the connection
// broke, or the peer broke the protocol) and end_of_stream (the connection ended cleanly without
// a close frame). For the two closes, the Error's close_code is the code in the peer's close frame
// and its message the reason there; otherwise the message is the transport error's text. Once a
// read has ended, every later read returns the same end.

// The close code of a peer that closed without one.
inline constexpr uint16_t kWebSocketNoStatusCode = 1005;

// An open WebSocket connection, client or server side.
//
// Threading: any coroutine on any executor may call these; the operations themselves run on the
// connection's own strand. At most one read and one write may be in flight at a time, and a
// close() beside them, so the usual shape is one reader coroutine and one writer coroutine. A
// second concurrent read or write fails with an error instead of corrupting the stream.
//
// Pings are answered while a read is in flight: keep a reader running for as long as the
// connection is open. Destroying the object drops the connection without a closing handshake;
// operations still in flight then end with a transport error. Destroy it before the runtime.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  virtual Task<Result<WebSocketMessage>> read() = 0;
  virtual Task<Result<void>> write(WebSocketMessage message) = 0;

  // Sends a close frame and waits (a few seconds at most) for the peer's. A reader in flight
  // receives the peer's answer as closed_locally. `code` must be one a peer may send
  // (1000-1003, 1007-1013, 3000-4999) and `reason` at most 123 bytes.
  virtual Task<Result<void>> close(uint16_t code, std::string reason) = 0;
};

}  // namespace sondrel
