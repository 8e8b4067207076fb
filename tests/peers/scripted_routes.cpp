#include "scripted_routes.hpp"

#include <algorithm>
#include <initializer_list>

#include "base/base64.hpp"

namespace sondrel::peers {
namespace {

using Json = nlohmann::ordered_json;

Result<void> only_keys(const Json& object, const std::string& where,
                       std::initializer_list<std::string_view> allowed) {
  if (!object.is_object()) return make_error(where + ": expected an object");
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (std::string_view a : allowed) known = known || key == a;
    if (!known) return make_error(where + ": unknown key \"" + key + "\"");
  }
  return {};
}

Result<ScriptedReply> parse_reply(const Json& in, const std::string& where) {
  SONDREL_TRY(only_keys(
      in, where,
      {"status", "headers", "body", "body_base64", "delay_ms", "fault", "pieces", "end"}));
  ScriptedReply reply;
  try {
    reply.status = in.value("status", 200);
    reply.body = in.value("body", std::string());
    if (in.contains("body_base64")) {
      if (in.contains("body")) return make_error(where + ": give \"body\" or \"body_base64\"");
      Result<std::string> bytes = base64_decode(in["body_base64"].get<std::string>(),
                                                Base64Alphabet::kStandard, Base64Padding::kPadded);
      if (!bytes) return make_error(where + ".body_base64: " + bytes.error().message);
      reply.body = std::move(*bytes);
    }
    if (in.contains("pieces")) {
      if (!in["pieces"].is_array()) return make_error(where + ".pieces: expected an array");
      for (const Json& piece : in["pieces"]) {
        SONDREL_TRY(only_keys(piece, where + ".pieces[]", {"pause_ms", "body"}));
        reply.pieces.push_back({std::chrono::milliseconds(piece.value("pause_ms", 0)),
                                piece.value("body", std::string())});
      }
    }
    using Ending = LoopbackHttpServer::Response::Ending;
    std::string end = in.value("end", std::string("complete"));
    if (end == "stall") {
      reply.ending = Ending::stall;
    } else if (end == "drop") {
      reply.ending = Ending::drop;
    } else if (end != "complete") {
      return make_error(where + ".end: unknown ending \"" + end + "\"");
    }
    reply.delay = std::chrono::milliseconds(in.value("delay_ms", 0));
    if (in.contains("headers")) {
      if (!in["headers"].is_object()) return make_error(where + ".headers: expected an object");
      for (const auto& [name, value] : in["headers"].items()) {
        reply.headers.push_back({name, value.get<std::string>()});
      }
    }
    std::string fault = in.value("fault", std::string("none"));
    if (fault == "drop") {
      reply.fault = ScriptedReply::Fault::kDrop;
    } else if (fault == "pass") {
      reply.fault = ScriptedReply::Fault::kPass;
    } else if (fault != "none") {
      return make_error(where + ".fault: unknown fault \"" + fault + "\"");
    }
  } catch (const nlohmann::json::exception& e) {
    return make_error(where + ": " + e.what());
  }
  return reply;
}

}  // namespace

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

Result<std::shared_ptr<ScriptedRoutes>> ScriptedRoutes::from_json(const Json& routes) {
  if (!routes.is_array()) return make_error("routes: expected an array");
  std::vector<Route> parsed;
  for (size_t i = 0; i < routes.size(); ++i) {
    std::string where = "routes[" + std::to_string(i) + "]";
    const Json& in = routes[i];
    SONDREL_TRY(only_keys(in, where, {"method", "path", "instruction", "selection", "replies"}));
    Route route;
    for (auto [key, field] : {std::pair{"instruction", &Route::instruction},
                              std::pair{"selection", &Route::selection}}) {
      if (!in.contains(key)) continue;
      if (!in[key].is_string()) return make_error(where + "." + key + ": expected a string");
      route.*field = in[key].get<std::string>();
    }
    if (in.contains("method")) {
      if (!in["method"].is_string()) return make_error(where + ".method: expected a string");
      route.method = in["method"].get<std::string>();
    }
    if (!in.contains("path") || !in["path"].is_string()) {
      return make_error(where + ".path: expected a string");
    }
    route.path = in["path"].get<std::string>();
    if (!in.contains("replies") || !in["replies"].is_array() || in["replies"].empty()) {
      return make_error(where + ".replies: expected a non-empty array");
    }
    for (size_t k = 0; k < in["replies"].size(); ++k) {
      route.replies.push_back(SONDREL_TRY(
          parse_reply(in["replies"][k], where + ".replies[" + std::to_string(k) + "]")));
    }
    parsed.push_back(std::move(route));
  }
  return std::shared_ptr<ScriptedRoutes>(new ScriptedRoutes(std::move(parsed)));
}

std::optional<ScriptedReply> ScriptedRoutes::next_reply(std::string_view method,
                                                        std::string_view target,
                                                        std::optional<std::string_view> instruction,
                                                        std::optional<std::string_view> selection) {
  std::string_view path = path_of(target);
  std::lock_guard lock(mutex_);
  for (Route& route : routes_) {
    if (route.path != path || (route.method && *route.method != method)) continue;
    if (route.instruction && route.instruction != instruction) continue;
    if (route.selection && route.selection != selection) continue;
    size_t i = std::min(route.used, route.replies.size() - 1);
    ++route.used;
    if (route.replies[i].fault == ScriptedReply::Fault::kPass) return std::nullopt;
    return route.replies[i];
  }
  return std::nullopt;
}

Task<std::optional<LoopbackHttpServer::Response>> ScriptedRoutes::serve(ScriptedReply reply) {
  if (reply.delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (reply.fault == ScriptedReply::Fault::kDrop) co_return std::nullopt;
  LoopbackHttpServer::Response response{reply.status, std::move(reply.headers),
                                        std::move(reply.body)};
  response.pieces = std::move(reply.pieces);
  response.ending = reply.ending;
  co_return response;
}

}  // namespace sondrel::peers
