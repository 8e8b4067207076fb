#include "broker_peer.hpp"

#include <time.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/base64.hpp"
#include "scripted_routes.hpp"

namespace sondrel::peers {
namespace {

using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;
using Json = nlohmann::ordered_json;

struct BrokerConfig {
  std::string credential = "snd1.peer.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  std::string user_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  uint64_t generation = 7;
  uint64_t refreshed_generation = 7;
  int64_t skew_s = 0;
};

struct BrokerState {
  BrokerConfig config;
  std::shared_ptr<ScriptedRoutes> routes;
};

Response json_reply(int status, const Json& body) {
  return Response{status, {{"Content-Type", "application/json"}}, body.dump()};
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  time_t seconds = std::chrono::system_clock::to_time_t(when);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

Json session_reply(const BrokerConfig& config, uint64_t generation) {
  return Json{{"version", 1},
              {"user", {{"id", config.user_id}, {"displayName", "Peer"}, {"email", nullptr}}},
              {"generation", generation},
              {"createdAt", 100},
              {"lastActiveAt", 200},
              {"idleExpiresAt", 300},
              {"absoluteExpiresAt", 400}};
}

Json capability_reply(const BrokerConfig& config) {
  auto url = [](std::string_view bytes) {
    return base64_encode(bytes, Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  };
  std::string token = url(R"({"alg":"peer"})") + "." + url(Json{{"sub", config.user_id}}.dump()) +
                      "." + url("peer-signature");
  auto server = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                std::chrono::seconds(config.skew_s);
  return Json{{"version", 1},
              {"capability", token},
              {"session_generation", config.generation},
              {"expires_at", rfc3339_utc(server + std::chrono::seconds(3600))},
              {"refresh_after", rfc3339_utc(server + std::chrono::seconds(2700))},
              {"server_time", rfc3339_utc(server)}};
}

Task<std::optional<Response>> answer(std::shared_ptr<BrokerState> state, Request request) {
  const BrokerConfig& config = state->config;
  if (request.header("Authorization") != "Bearer " + config.credential) {
    co_return json_reply(401, Json{{"error", "invalid_session"}});
  }
  if (std::optional<ScriptedReply> scripted =
          state->routes->next_reply(request.method, request.target)) {
    co_return co_await ScriptedRoutes::serve(std::move(*scripted));
  }
  std::string_view path = path_of(request.target);
  if (path == "/api/session" && request.method == "GET") {
    co_return json_reply(200, session_reply(config, config.generation));
  }
  if (path == "/api/session/refresh" && request.method == "POST") {
    co_return json_reply(200, session_reply(config, config.refreshed_generation));
  }
  if (path == "/api/capability" && request.method == "POST") {
    co_return json_reply(200, capability_reply(config));
  }
  if (path == "/auth/logout" && request.method == "POST") co_return Response{204, {}, ""};
  co_return Response{404, {{"Content-Type", "text/plain"}}, "no scripted reply"};
}

}  // namespace

Result<PeerService> make_broker_peer(PeerContext& context) {
  auto state = std::make_shared<BrokerState>();
  Json routes = Json::array();
  for (const auto& [key, value] : context.script.items()) {
    if (key == "credential" && value.is_string()) {
      state->config.credential = value.get<std::string>();
    } else if (key == "user_id" && value.is_string()) {
      state->config.user_id = value.get<std::string>();
    } else if (key == "generation" && value.is_number_unsigned()) {
      state->config.generation = value.get<uint64_t>();
    } else if (key == "refreshed_generation" && value.is_number_unsigned()) {
      state->config.refreshed_generation = value.get<uint64_t>();
    } else if (key == "skew_s" && value.is_number_integer()) {
      state->config.skew_s = value.get<int64_t>();
    } else if (key == "routes") {
      routes = value;
    } else {
      return make_error("script: unknown key or wrong type \"" + key + "\"");
    }
  }
  Result<std::shared_ptr<ScriptedRoutes>> scripted = ScriptedRoutes::from_json(routes);
  if (!scripted) return make_error("script: " + scripted.error().message);
  state->routes = *scripted;
  PeerService service;
  service.http = [state](Request request) { return answer(state, std::move(request)); };
  return service;
}

}  // namespace sondrel::peers
