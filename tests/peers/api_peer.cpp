#include "api_peer.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_reader.hpp"
#include "meetings_uploads.hpp"
#include "scripted_routes.hpp"

namespace sondrel::peers {
namespace {

using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;
using Json = nlohmann::ordered_json;

enum class Credentials { kProductApi, kFunctionsBackend };
// kEmpty: neither a query nor a body.
// kEmptyObject: the body is exactly the text {}.
enum class BodyCheck { kNone, kEmpty, kJsonObject, kMint, kCleanup, kCommand, kEmptyObject };
enum class Builtin { kNone, kMint, kCleanup, kWeather, kCommand, kLiveToken };

struct Endpoint {
  std::string_view path;  // a trailing "/" matches every path below it
  std::optional<std::string_view> method;
  Credentials credentials;
  BodyCheck body;
  Builtin builtin;
};

constexpr Endpoint kEndpoints[] = {
    {"/v1/dictation/token", "POST", Credentials::kProductApi, BodyCheck::kMint, Builtin::kMint},
    {"/v1/dictation/cleanup", "POST", Credentials::kProductApi, BodyCheck::kCleanup,
     Builtin::kCleanup},
    {"/v1/command", "POST", Credentials::kProductApi, BodyCheck::kCommand, Builtin::kCommand},
    {"/v1/weather", "GET", Credentials::kProductApi, BodyCheck::kEmpty, Builtin::kWeather},
    {"/v1/meetings/live-token", "POST", Credentials::kProductApi, BodyCheck::kEmptyObject,
     Builtin::kLiveToken},
    {"/v1/meetings/", std::nullopt, Credentials::kProductApi, BodyCheck::kNone, Builtin::kNone},
    {"/functions/v1/mint_elevenlabs_token", "POST", Credentials::kFunctionsBackend,
     BodyCheck::kMint, Builtin::kMint},
    {"/functions/v1/cleanup_transcript", "POST", Credentials::kFunctionsBackend,
     BodyCheck::kCleanup, Builtin::kCleanup},
    {"/functions/v1/command_mode_chat", "POST", Credentials::kFunctionsBackend, BodyCheck::kCommand,
     Builtin::kCommand},
};

struct ApiConfig {
  std::vector<std::string> capabilities{"cap-1"};
  std::string anon_key = "anon-1";
  std::vector<std::string> access_tokens{"access-1"};
  std::chrono::seconds token_ttl{900};
};

struct ApiState {
  ApiConfig config;
  std::shared_ptr<ScriptedRoutes> routes;
  std::shared_ptr<MintedTokens> minted;  // may be null
  std::atomic<uint64_t> mints{0};
  std::shared_ptr<MintedTokens> live_minted;  // may be null
  std::atomic<uint64_t> live_mints{0};
  // The meetings file transcription; null without "meetings" in the script.
  std::shared_ptr<MeetingsUploads> meetings;
};

Response json_reply(int status, const Json& body) {
  return Response{status, {{"Content-Type", "application/json"}}, body.dump()};
}

Response refusal(int status, std::string_view code, std::string message) {
  return json_reply(status, Json{{"error", {{"code", code}, {"message", std::move(message)}}}});
}

const Endpoint* find_endpoint(std::string_view path) {
  for (const Endpoint& e : kEndpoints) {
    bool prefix = e.path.back() == '/';
    if (prefix ? path.size() > e.path.size() && path.substr(0, e.path.size()) == e.path
               : path == e.path) {
      return &e;
    }
  }
  return nullptr;
}

bool listed(const std::vector<std::string>& accepted, std::string_view value) {
  return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

std::optional<std::string> bearer_of(const Request& request) {
  std::optional<std::string> header = request.header("Authorization");
  const std::string prefix = "Bearer ";
  if (!header || header->rfind(prefix, 0) != 0) return std::nullopt;
  return header->substr(prefix.size());
}

bool credentials_accepted(const ApiConfig& config, const Endpoint& endpoint,
                          const Request& request) {
  std::optional<std::string> bearer = bearer_of(request);
  if (!bearer) return false;
  if (endpoint.credentials == Credentials::kProductApi) return listed(config.capabilities, *bearer);
  return request.header("apikey") == config.anon_key && listed(config.access_tokens, *bearer);
}

bool is_json_content(const Request& request) {
  std::string type = request.header("Content-Type").value_or("");
  return type.substr(0, type.find(';')) == "application/json";
}

std::string_view kind_name(JsonKind kind) {
  switch (kind) {
    case JsonKind::null:
      return "null";
    case JsonKind::boolean:
      return "a boolean";
    case JsonKind::string:
      return "a string";
    case JsonKind::object:
      return "an object";
    case JsonKind::array:
      return "an array";
    default:
      return "a number";
  }
}

// One expected member: its key and the kinds it may have.
struct Expected {
  std::string_view key;
  std::initializer_list<JsonKind> kinds;
};

// What is wrong with `object` as an object of exactly `members` in this order, or nothing.
std::optional<std::string> members_fault(JsonView object, std::string_view where,
                                         std::initializer_list<Expected> members) {
  if (object.kind() != JsonKind::object) return std::string(where) + " must be an object";
  std::vector<JsonView::Member> found;
  for (const JsonView::Member& m : object.members()) found.push_back(m);
  std::string keys;
  for (const Expected& e : members) keys += (keys.empty() ? "" : ", ") + std::string(e.key);
  if (found.size() != members.size()) {
    return std::string(where) + " must have exactly the keys " + keys + " in this order";
  }
  size_t i = 0;
  for (const Expected& e : members) {
    const JsonView::Member& m = found[i++];
    if (m.key.as_string() != e.key) {
      return std::string(where) + " must have exactly the keys " + keys + " in this order";
    }
    if (std::find(e.kinds.begin(), e.kinds.end(), m.value.kind()) == e.kinds.end()) {
      return std::string(where) + "." + std::string(e.key) + " must not be " +
             std::string(kind_name(m.value.kind()));
    }
  }
  return std::nullopt;
}

JsonView member_of(JsonView object, std::string_view key) {
  for (const JsonView::Member& m : object.members()) {
    if (m.key.as_string() == key) return m.value;
  }
  return object;  // not reached for a checked object
}

// What is wrong with a command body: exactly its five keys and the context's eight, in byte
// order, with their types; a kind, surface and application name that agree; turns as
// {"role", "text"}; a search location of its three keys.
std::optional<std::string> command_fault(JsonView root) {
  using K = JsonKind;
  if (auto fault = members_fault(root, "body",
                                 {{"context", {K::object}},
                                  {"instruction", {K::string}},
                                  {"kind", {K::string}},
                                  {"priorTurns", {K::array}},
                                  {"selection", {K::string}}})) {
    return fault;
  }
  JsonView context = member_of(root, "context");
  if (auto fault = members_fault(context, "context",
                                 {{"appName", {K::string}},
                                  {"contextHeader", {K::string}},
                                  {"financeProvider", {K::string}},
                                  {"locationContextMessage", {K::string, K::null}},
                                  {"profileMessage", {K::string, K::null}},
                                  {"searchLocation", {K::object, K::null}},
                                  {"surface", {K::string}},
                                  {"targetAppHeader", {K::string}}})) {
    return fault;
  }
  std::string_view kind = member_of(root, "kind").as_string();
  std::string_view surface = member_of(context, "surface").as_string();
  std::string_view app = member_of(context, "appName").as_string();
  JsonView turns = member_of(root, "priorTurns");
  if (kind == "compose") {
    if (surface != "desktop.command_mode") return "compose goes with desktop.command_mode";
    if (turns.size() != 0) return "compose sends no prior turns";
  } else if (kind == "followUp") {
    if (surface != "desktop.follow_up") return "followUp goes with desktop.follow_up";
    if (app != "FollowUp") return "followUp goes with the appName FollowUp";
    if (!member_of(root, "selection").as_string().empty()) return "followUp sends no selection";
  } else {
    return "kind must be compose or followUp";
  }
  for (JsonView turn : turns.elements()) {
    if (auto fault =
            members_fault(turn, "priorTurns[]", {{"role", {K::string}}, {"text", {K::string}}})) {
      return fault;
    }
  }
  std::string_view provider = member_of(context, "financeProvider").as_string();
  if (provider != "yfinance" && provider != "multiProvider") {
    return "financeProvider must be yfinance or multiProvider";
  }
  JsonView location = member_of(context, "searchLocation");
  if (!location.is_null()) {
    if (auto fault = members_fault(
            location, "searchLocation",
            {{"city", {K::string}}, {"timezone", {K::string}}, {"type", {K::string}}})) {
      return fault;
    }
    if (member_of(location, "type").as_string() != "approximate") {
      return "searchLocation.type must be approximate";
    }
  }
  return std::nullopt;
}

// The instruction of a command body that passed its check.
std::string command_instruction(const JsonDocument& document) {
  return std::string(member_of(document.root(), "instruction").as_string());
}

// A live-token request carries the empty object and nothing else, not even white space.
std::optional<std::string> live_token_body_fault(const Request& request) {
  if (request.body != "{}") return "a live-token body is exactly {}";
  return std::nullopt;
}

// What is wrong with the request's body, or nothing.
std::optional<std::string> body_fault(const Endpoint& endpoint, const Request& request,
                                      JsonDocument& document) {
  JsonView root = document.root();
  if (root.kind() != JsonKind::object) return "the body is not a JSON object";
  switch (endpoint.body) {
    case BodyCheck::kNone:
    case BodyCheck::kEmpty:
    case BodyCheck::kJsonObject:
      return std::nullopt;
    case BodyCheck::kCommand:
      return command_fault(root);
    case BodyCheck::kEmptyObject:
      return live_token_body_fault(request);
    case BodyCheck::kCleanup:
      for (const JsonView::Member& m : root.members()) {
        if (m.key.as_string() == "transcript" && m.value.kind() == JsonKind::string) {
          return std::nullopt;
        }
      }
      return "a cleanup needs a \"transcript\" text";
    case BodyCheck::kMint: {
      if (root.size() != 1) return "a mint body has exactly one key";
      JsonView::Member only = *root.members().begin();
      if (only.key.as_string() != "time_zone" || only.value.kind() != JsonKind::string ||
          only.value.as_string().empty()) {
        return "a mint body is {\"time_zone\": a non-empty text}";
      }
      if (endpoint.credentials == Credentials::kProductApi) {
        if (request.header("X-Sondrel-Platform") != "windows") {
          return "X-Sondrel-Platform must be windows";
        }
        std::string key = request.header("Idempotency-Key").value_or("");
        if (key.size() <= 5 || key.rfind("mint-", 0) != 0 ||
            key.find_first_not_of("0123456789", 5) != std::string::npos) {
          return "Idempotency-Key must be mint-{digits}";
        }
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  time_t seconds = std::chrono::system_clock::to_time_t(when);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

int64_t unix_ms(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

// A home weather report valid for ten minutes.
Json weather_report() {
  int64_t now = unix_ms(std::chrono::system_clock::now());
  Json hourly = Json::array();
  for (int i = 1; i <= 3; ++i) {
    hourly.push_back({{"time", now + i * 3600000},
                      {"temperature", 40 + i},
                      {"code", 2},
                      {"isDay", true},
                      {"chance", 10 * i}});
  }
  return {{"location", "Paris, Île-de-France, France"},
          {"temperature", 41.5},
          {"high", 48},
          {"low", 37},
          {"condition", "Partly cloudy"},
          {"code", 2},
          {"isDay", true},
          {"hourly", hourly},
          {"sunrise", now - 3600000},
          {"sunset", now + 6 * 3600000},
          {"expiresAt", now + 600000}};
}

// A live token for one meeting socket: "live-token-{n}", spent by its first use there.
Response live_token_reply(ApiState& state) {
  std::string token = "live-token-" + std::to_string(++state.live_mints);
  if (state.live_minted) state.live_minted->add(token);
  return json_reply(200, Json{{"token", token}});
}

Response builtin_reply(ApiState& state, const Endpoint& endpoint,
                       const std::optional<JsonDocument>& document) {
  switch (endpoint.builtin) {
    case Builtin::kWeather:
      return json_reply(200, weather_report());
    case Builtin::kMint: {
      uint64_t n = ++state.mints;
      std::string token = "speech-token-" + std::to_string(n);
      if (state.minted) state.minted->add(token);
      return json_reply(200, Json{{"token", token},
                                  {"expires_at", rfc3339_utc(std::chrono::system_clock::now() +
                                                             state.config.token_ttl)}});
    }
    case Builtin::kCleanup: {
      std::string transcript;
      for (const JsonView::Member& m : document->root().members()) {
        if (m.key.as_string() == "transcript") transcript = std::string(m.value.as_string());
      }
      return json_reply(200,
                        Json{{"text", transcript}, {"provider", "peer"}, {"model", "peer-echo"}});
    }
    case Builtin::kLiveToken:
      return live_token_reply(state);
    case Builtin::kCommand:
      return json_reply(200, Json{{"action", "answer"},
                                  {"model", "peer-echo"},
                                  {"payload", {{"markdown", command_instruction(*document)}}}});
    case Builtin::kNone:
      break;
  }
  return Response{404, {{"Content-Type", "text/plain"}}, "no scripted reply"};
}

Task<std::optional<Response>> answer(std::shared_ptr<ApiState> state, Request request) {
  std::string_view path = path_of(request.target);
  const Endpoint* endpoint = find_endpoint(path);
  if (endpoint == nullptr) {
    co_return Response{404, {{"Content-Type", "text/plain"}}, "no such endpoint"};
  }
  if (endpoint->method && request.method != *endpoint->method) {
    co_return refusal(405, "method_not_allowed", "use " + std::string(*endpoint->method));
  }
  if (!credentials_accepted(state->config, *endpoint, request)) {
    co_return json_reply(
        401, Json{{"reason", "unauthorized"}, {"detail", "missing or unknown credentials"}});
  }
  if (state->meetings && MeetingsUploads::handles(path)) {
    std::optional<Response> uploaded = co_await state->meetings->answer(std::move(request));
    co_return uploaded;
  }
  std::optional<JsonDocument> document;
  if (endpoint->body == BodyCheck::kEmpty) {
    if (path != request.target) co_return refusal(400, "invalid_request", "no query expected");
    if (!request.body.empty()) co_return refusal(400, "invalid_request", "no body expected");
  } else if (endpoint->body != BodyCheck::kNone) {
    if (!is_json_content(request)) {
      co_return refusal(415, "unsupported_media_type", "send application/json");
    }
    Result<JsonDocument> parsed = JsonDocument::parse(request.body);
    if (!parsed) co_return refusal(400, "invalid_request", parsed.error().message);
    document = std::move(*parsed);
    if (std::optional<std::string> fault = body_fault(*endpoint, request, *document)) {
      // The command service's refusals carry the fault as "detail", the form the gate reads.
      if (endpoint->body == BodyCheck::kCommand)
        co_return json_reply(400, Json{{"detail", *fault}});
      co_return refusal(400, "invalid_request", *fault);
    }
  }
  std::optional<std::string> instruction, selection;
  if (endpoint->body == BodyCheck::kCommand) {
    instruction = command_instruction(*document);
    selection = std::string(member_of(document->root(), "selection").as_string());
  }
  if (std::optional<ScriptedReply> scripted =
          state->routes->next_reply(request.method, request.target, instruction, selection)) {
    co_return co_await ScriptedRoutes::serve(std::move(*scripted));
  }
  bool needs_body = endpoint->builtin != Builtin::kWeather;
  if (endpoint->builtin == Builtin::kNone || (needs_body && !document)) {
    co_return Response{404, {{"Content-Type", "text/plain"}}, "no scripted reply"};
  }
  co_return builtin_reply(*state, *endpoint, document);
}

Task<std::optional<Response>> not_found() {
  co_return Response{404, {{"Content-Type", "text/plain"}}, "no such endpoint"};
}

Result<std::vector<std::string>> read_texts(const Json& value, const std::string& key) {
  if (!value.is_array()) return make_error("script: " + key + " must be an array of texts");
  std::vector<std::string> texts;
  for (const Json& item : value) {
    if (!item.is_string()) return make_error("script: " + key + " must be an array of texts");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace

Result<PeerService> make_api_peer(PeerContext& context) {
  return make_api_service(context.script, nullptr);
}

Result<PeerService> make_api_service(const nlohmann::ordered_json& script,
                                     std::shared_ptr<MintedTokens> minted,
                                     std::shared_ptr<MintedTokens> live_minted) {
  auto state = std::make_shared<ApiState>();
  state->minted = std::move(minted);
  state->live_minted = std::move(live_minted);
  Json routes = Json::array();
  for (const auto& [key, value] : script.items()) {
    if (key == "capabilities") {
      state->config.capabilities = SONDREL_TRY(read_texts(value, key));
    } else if (key == "access_tokens") {
      state->config.access_tokens = SONDREL_TRY(read_texts(value, key));
    } else if (key == "anon_key" && value.is_string()) {
      state->config.anon_key = value.get<std::string>();
    } else if (key == "token_ttl_s" && value.is_number_unsigned()) {
      state->config.token_ttl = std::chrono::seconds(value.get<uint64_t>());
    } else if (key == "routes") {
      routes = value;
    } else if (key == "meetings") {
      Result<std::shared_ptr<MeetingsUploads>> meetings = MeetingsUploads::from_json(value);
      if (!meetings) return make_error("script: " + meetings.error().message);
      state->meetings = std::move(*meetings);
    } else {
      return make_error("script: unknown key or wrong type \"" + key + "\"");
    }
  }
  Result<std::shared_ptr<ScriptedRoutes>> scripted = ScriptedRoutes::from_json(routes);
  if (!scripted) return make_error("script: " + scripted.error().message);
  state->routes = *scripted;
  PeerService service;
  service.http = [state](Request request) { return answer(state, std::move(request)); };
  if (state->meetings) {
    service.stream_body = [meetings = state->meetings](const Request& head) {
      return meetings->body_for(head);
    };
  }
  return service;
}

Result<PeerService> make_weather_peer(PeerContext& context) {
  Json script = Json::object();
  for (const auto& [key, value] : context.script.items()) {
    if (key == "capabilities") {
      script["capabilities"] = value;
    } else if (key == "replies" && value.is_array() && !value.empty()) {
      script["routes"] =
          Json::array({{{"method", "GET"}, {"path", "/v1/weather"}, {"replies", value}}});
    } else {
      return make_error("script: unknown key or wrong type \"" + key + "\"");
    }
  }
  Result<PeerService> api = make_api_service(script, nullptr);
  if (!api) return api;
  PeerService service;
  service.http = [http = std::move(api->http)](Request request) -> Task<std::optional<Response>> {
    if (path_of(request.target) == "/v1/weather") return http(std::move(request));
    return not_found();
  };
  return service;
}

}  // namespace sondrel::peers
