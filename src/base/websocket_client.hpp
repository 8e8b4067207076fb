#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/asio.hpp"
#include "base/result.hpp"
#include "base/websocket.hpp"

namespace sondrel {

// Not an aggregate, for the reason given at WebSocketMessage.
struct WebSocketConnectOptions {
  WebSocketConnectOptions() = default;

  // Added to the opening handshake request, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Covers name resolution, TCP connect, TLS handshake and the WebSocket handshake together.
  std::chrono::milliseconds timeout{30'000};
};

// Opens a WebSocket to a "ws://" or "wss://" URL from the calling coroutine's executor.
//
// wss verifies the server's certificate against the system's CA store and its name against the
// URL's host, and sends the host as SNI; there is no way to turn this off. Plain ws is allowed to
// loopback hosts only (127.0.0.0/8, ::1, "localhost" resolving to those); any other host is
// refused before a connection is tried. Error texts never contain the URL's path or query, which
// may hold a token.
Task<Result<std::unique_ptr<WebSocket>>> connect_websocket(std::string url,
                                                           WebSocketConnectOptions options = {});

}  // namespace sondrel
