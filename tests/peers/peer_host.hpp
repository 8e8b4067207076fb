#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/loopback_http_server.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "base/websocket.hpp"
#include "request_record.hpp"

namespace sondrel::peers {

// The control endpoint: answers the record as JSON. Its own requests are not recorded.
inline constexpr std::string_view kRequestsPath = "/__peer/requests";

// A WebSocket upgrade that the host has recorded already. A socket accepted through it records
// every message the client sends and the client's close.
class PeerUpgrade {
 public:
  PeerUpgrade(LoopbackHttpServer::WebSocketUpgrade upgrade, RequestRecord& record, size_t index)
      : upgrade_(std::move(upgrade)), record_(&record), index_(index) {}

  const LoopbackHttpServer::Request& request() const { return upgrade_.request(); }
  Task<Result<std::unique_ptr<WebSocket>>> accept();
  Task<void> refuse(LoopbackHttpServer::Response response) {
    return upgrade_.refuse(std::move(response));
  }
  // Sets `key` of this upgrade's record entry; usable for the socket's whole life.
  void note(const std::string& key, nlohmann::ordered_json value) {
    record_->set_field(index_, key, std::move(value));
  }

 private:
  LoopbackHttpServer::WebSocketUpgrade upgrade_;
  RequestRecord* record_;
  size_t index_;
};

// What every subcommand gets to build its service from.
struct PeerContext {
  Runtime& runtime;
  const nlohmann::ordered_json& script;  // the --script file; {} without one
};

// A subcommand's behaviour. Requests reach these already recorded.
struct PeerService {
  LoopbackHttpServer::HttpHandler http;
  std::function<Task<void>(PeerUpgrade)> websocket;  // empty: upgrades go to `http`
  // Bodies taken as they arrive (see LoopbackHttpServer::Options::stream_body); may be empty.
  std::function<std::shared_ptr<LoopbackHttpServer::BodyConsumer>(
      const LoopbackHttpServer::Request&)>
      stream_body;
};

using PeerFactory = std::function<Result<PeerService>(PeerContext&)>;

// The life of a peer process, common to every subcommand. Takes "--script FILE" (JSON) and
// "--record FILE" from `args`; serves the subcommand's service behind the control endpoint on
// 127.0.0.1 at a free port; prints "listening on PORT" as the first line on standard output;
// runs until SIGTERM or SIGINT, then writes the record to the --record file. Returns the exit
// code: 0, or 2 for bad arguments or a bad script.
int run_peer(const std::vector<std::string>& args, const PeerFactory& factory);

}  // namespace sondrel::peers
