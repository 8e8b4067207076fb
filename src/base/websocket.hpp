#pragma once

#include <cstdint>
#include <string>
#include <tl/expected.hpp>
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

// Why a read got no message. Once a read has ended, every later read returns the same end.
struct WebSocketEnd {
  enum class Kind {
    kClosedByPeer,    // the peer started the closing handshake
    kClosedLocally,   // the peer answered our close()
    kTransportError,  // the connection broke, or the peer broke the protocol
    kEndOfStream,     // the connection ended cleanly without a close frame
  };

  // The close code of a peer that closed without one.
  static constexpr uint16_t kNoStatusCode = 1005;

  Kind kind = Kind::kTransportError;
  uint16_t code = 0;   // the code in the peer's close frame; 0 when there was none
  std::string reason;  // the reason in the peer's close frame, or the transport error's text
};

using WebSocketRead = tl::expected<WebSocketMessage, WebSocketEnd>;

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

  virtual Task<WebSocketRead> read() = 0;
  virtual Task<Result<void>> write(WebSocketMessage message) = 0;

  // Sends a close frame and waits (a few seconds at most) for the peer's. A reader in flight
  // receives the peer's answer as kClosedLocally. `code` must be one a peer may send
  // (1000-1003, 1007-1013, 3000-4999) and `reason` at most 123 bytes.
  virtual Task<Result<void>> close(uint16_t code, std::string reason) = 0;
};

}  // namespace sondrel
