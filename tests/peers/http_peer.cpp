#include "http_peer.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "scripted_routes.hpp"

namespace sondrel::peers {
namespace {

using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;

Task<std::optional<Response>> answer(std::shared_ptr<ScriptedRoutes> routes, Request request) {
  std::optional<ScriptedReply> reply = routes->next_reply(request.method, request.target);
  if (!reply) {
    co_return Response{404,
                       {{"Content-Type", "text/plain"}},
                       "no scripted reply for " + request.method + " " + request.target};
  }
  co_return co_await ScriptedRoutes::serve(std::move(*reply));
}

Task<void> echo(PeerUpgrade upgrade) {
  Result<std::unique_ptr<WebSocket>> socket = co_await upgrade.accept();
  if (!socket) co_return;
  for (;;) {
    Result<WebSocketMessage> message = co_await (*socket)->read();
    if (!message) co_return;
    Result<void> written = co_await (*socket)->write(std::move(*message));
    if (!written) co_return;
  }
}

}  // namespace

Result<PeerService> make_http_peer(PeerContext& context) {
  for (const auto& [key, value] : context.script.items()) {
    if (key != "routes") return make_error("script: unknown key \"" + key + "\"");
  }
  Result<std::shared_ptr<ScriptedRoutes>> routes =
      ScriptedRoutes::from_json(context.script.value("routes", nlohmann::ordered_json::array()));
  if (!routes) return make_error("script: " + routes.error().message);
  PeerService service;
  service.http = [routes = *routes](Request request) { return answer(routes, std::move(request)); };
  service.websocket = [](PeerUpgrade upgrade) { return echo(std::move(upgrade)); };
  return service;
}

}  // namespace sondrel::peers
