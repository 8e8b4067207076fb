#include "update_peer.hpp"

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "scripted_routes.hpp"

namespace sondrel::peers {
namespace {

using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;

constexpr std::string_view kManifestFolder = "/updates/";

bool has_placeholder(std::string_view path) {
  std::string lower;
  for (char c : path) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("{{") != std::string::npos || lower.find("%7b%7b") != std::string::npos;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct UpdateServer {
  std::shared_ptr<ScriptedRoutes> routes;
  std::map<std::string, std::string, std::less<>> files;
  std::map<std::string, std::chrono::milliseconds, std::less<>> file_delays;
};

Task<std::optional<Response>> answer(std::shared_ptr<UpdateServer> server, Request request) {
  std::string path(path_of(request.target));
  bool manifest = path.starts_with(kManifestFolder);
  if (manifest && has_placeholder(path)) {
    co_return Response{400, {{"Content-Type", "text/plain"}}, "unfilled placeholder in " + path};
  }
  if (!manifest && request.header("Accept") != "application/octet-stream") {
    co_return Response{
        406, {{"Content-Type", "text/plain"}}, "packages are application/octet-stream"};
  }
  if (std::optional<ScriptedReply> reply =
          server->routes->next_reply(request.method, request.target)) {
    co_return co_await ScriptedRoutes::serve(std::move(*reply));
  }
  auto file = server->files.find(path);
  std::optional<std::string> bytes =
      file == server->files.end() ? std::nullopt : read_file(file->second);
  if (!bytes) co_return Response{404, {{"Content-Type", "text/plain"}}, "no file for " + path};
  if (auto delay = server->file_delays.find(path); delay != server->file_delays.end()) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay->second);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return Response{200,
                     {{"Content-Type", manifest ? "application/json" : "application/octet-stream"}},
                     std::move(*bytes)};
}

}  // namespace

Result<PeerService> make_update_peer(PeerContext& context) {
  auto server = std::make_shared<UpdateServer>();
  for (const auto& [key, value] : context.script.items()) {
    if (key != "routes" && key != "files" && key != "file_delays_ms") {
      return make_error("script: unknown key \"" + key + "\"");
    }
  }
  Result<std::shared_ptr<ScriptedRoutes>> routes =
      ScriptedRoutes::from_json(context.script.value("routes", nlohmann::ordered_json::array()));
  if (!routes) return make_error("script: " + routes.error().message);
  server->routes = *routes;
  if (context.script.contains("files")) {
    const nlohmann::ordered_json& files = context.script["files"];
    if (!files.is_object()) return make_error("script: files: expected an object");
    for (const auto& [path, file] : files.items()) {
      if (!file.is_string()) return make_error("script: files." + path + ": expected a path");
      server->files[path] = file.get<std::string>();
    }
  }
  if (context.script.contains("file_delays_ms")) {
    const nlohmann::ordered_json& delays = context.script["file_delays_ms"];
    if (!delays.is_object()) return make_error("script: file_delays_ms: expected an object");
    for (const auto& [path, ms] : delays.items()) {
      if (!ms.is_number_unsigned()) return make_error("script: file_delays_ms." + path);
      server->file_delays[path] = std::chrono::milliseconds(ms.get<int64_t>());
    }
  }
  PeerService service;
  service.http = [server](Request request) { return answer(server, std::move(request)); };
  return service;
}

}  // namespace sondrel::peers
