#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "base/loopback_http_server.hpp"
#include "base/websocket.hpp"

namespace sondrel::peers {

// Everything a peer received, in arrival order, for the tests to inspect. Safe to use from every
// connection's strand at once.
//
// Each entry: {"method", "target", "headers": [[name, value], ...], "body"} and, for a WebSocket,
// "websocket": true, "messages": [{"binary", "data"}, ...] and, once the client closed,
// "close": {"code", "reason"}. A body taken as a stream is recorded by its "body_length",
// "body_sha256" and, for a FLAC stream, "flac": {"rate", "channels", "bits", "total_samples"}.
// Bytes that are not UTF-8 are stored as "body_base64" or "data_base64" instead.
class RequestRecord {
 public:
  // Returns the entry's index, for adding WebSocket messages to it.
  size_t add_request(const LoopbackHttpServer::Request& request, bool websocket = false);
  void add_message(size_t index, const WebSocketMessage& message);
  void add_close(size_t index, uint16_t code, const std::string& reason);
  // Sets `key` of the entry to what a service found out about it (a socket's checks, say).
  void set_field(size_t index, const std::string& key, nlohmann::ordered_json value);

  nlohmann::ordered_json to_json() const;  // {"requests": [...]}

 private:
  mutable std::mutex mutex_;
  nlohmann::ordered_json requests_ = nlohmann::ordered_json::array();  // guarded by mutex_
};

}  // namespace sondrel::peers
