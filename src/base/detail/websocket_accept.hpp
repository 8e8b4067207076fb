#pragma once

// For the Beast translation units only (it names Beast types).

#include <memory>

#include "base/beast.hpp"
#include "base/result.hpp"
#include "base/websocket.hpp"

namespace sondrel::detail {

// Completes the server side of a WebSocket upgrade whose request has been read from `stream`.
// Runs on the stream's executor, which must be a strand.
Task<Result<std::unique_ptr<WebSocket>>> accept_websocket(
    beast::tcp_stream stream, beast::http::request<beast::http::string_body> request);

}  // namespace sondrel::detail
