#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/asio.hpp"
#include "base/loopback_http_server.hpp"
#include "base/result.hpp"

namespace sondrel::peers {

// One scripted answer: a reply, sent after a delay, or a fault shown instead.
struct ScriptedReply {
  enum class Fault {
    kNone,
    kDrop,  // close the connection without answering
    kPass,  // answer as if no route had matched (the peer's built-in reply)
  };

  int status = 200;
  std::vector<LoopbackHttpServer::Header> headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  Fault fault = Fault::kNone;
  // A body streamed after the head (see LoopbackHttpServer::Response).
  std::vector<LoopbackHttpServer::Response::BodyPiece> pieces;
  LoopbackHttpServer::Response::Ending ending = LoopbackHttpServer::Response::Ending::complete;
};

// Replies per route, from a script's "routes" array:
//   {"method": "POST", "path": "/v1/token", "replies": [REPLY, ...]}
//   REPLY: {"status": 200, "headers": {"Name": "value"}, "body": "text", "delay_ms": 0,
//           "fault": "drop" | "pass"}, every key optional ("pass" ignores the others).
//   A body of raw bytes may be given as "body_base64" instead of "body". A streamed body adds
//   "pieces": [{"pause_ms": 0, "body": "text"}, ...] after "body" and ends as "end" says:
//   "complete" (the default), "stall" (nothing more until the client leaves) or "drop" (the
//   connection closed); with the last two the body ends short of the length the head announced.
//   "delay_ms" comes before the head.
// "method" may be left out to match any. A route with "instruction" answers only a command whose
// body's "instruction" is exactly that text, and one with "selection" only a command whose
// "selection" is exactly that text. The first route whose method and path (the target
// without its query) match answers; its replies are used in order and the last one repeats.
// Unknown keys are refused, so that a misspelt script fails loudly.
class ScriptedRoutes {
 public:
  static Result<std::shared_ptr<ScriptedRoutes>> from_json(const nlohmann::ordered_json& routes);

  // The next reply for a request; none when no route matches or the reply is a "pass".
  std::optional<ScriptedReply> next_reply(std::string_view method, std::string_view target,
                                          std::optional<std::string_view> instruction = {},
                                          std::optional<std::string_view> selection = {});

  // Waits out the reply's delay, then gives the response, or none for a dropped connection.
  static Task<std::optional<LoopbackHttpServer::Response>> serve(ScriptedReply reply);

 private:
  struct Route {
    std::optional<std::string> method;
    std::string path;
    std::optional<std::string> instruction;
    std::optional<std::string> selection;
    std::vector<ScriptedReply> replies;
    size_t used = 0;  // guarded by mutex_
  };

  explicit ScriptedRoutes(std::vector<Route> routes) : routes_(std::move(routes)) {}

  std::mutex mutex_;
  std::vector<Route> routes_;
};

// The target's path: everything before "?".
std::string_view path_of(std::string_view target);

}  // namespace sondrel::peers
