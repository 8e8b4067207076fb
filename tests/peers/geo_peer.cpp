#include "geo_peer.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "scripted_routes.hpp"

namespace sondrel::peers {
namespace {

using Json = nlohmann::ordered_json;
using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;

const Json kParis = {{"success", true}, {"latitude", 48.8566},       {"longitude", 2.3522},
                     {"city", "Paris"}, {"region", "Île-de-France"}, {"country", "France"}};

Task<std::optional<Response>> answer(std::shared_ptr<ScriptedRoutes> routes, Request request) {
  std::optional<ScriptedReply> reply;
  if (path_of(request.target) == request.target) {
    reply = routes->next_reply(request.method, request.target);
  }
  if (!reply) co_return Response{404, {{"Content-Type", "text/plain"}}, "not found"};
  co_return co_await ScriptedRoutes::serve(std::move(*reply));
}

}  // namespace

Result<PeerService> make_geo_peer(PeerContext& context) {
  Json replies = Json::array({{{"headers", {{"Content-Type", "application/json; charset=utf-8"}}},
                               {"body", kParis.dump()}}});
  for (const auto& [key, value] : context.script.items()) {
    if (key == "replies" && value.is_array() && !value.empty()) {
      replies = value;
    } else {
      return make_error("script: unknown key or wrong type \"" + key + "\"");
    }
  }
  Json routes = Json::array({{{"method", "GET"}, {"path", "/"}, {"replies", replies}}});
  Result<std::shared_ptr<ScriptedRoutes>> scripted = ScriptedRoutes::from_json(routes);
  if (!scripted) return make_error("script: " + scripted.error().message);
  PeerService service;
  service.http = [routes = *scripted](Request request) {
    return answer(routes, std::move(request));
  };
  return service;
}

}  // namespace sondrel::peers
