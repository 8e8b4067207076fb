#include "broker_peer.hpp"

#include <date/tz.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "base/url.hpp"
#include "meeting_sync_table.hpp"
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
  std::optional<std::string> created_at;
  // The account's usage by local day ("YYYY-MM-DD" to the day's record without its date).
  std::map<std::string, Json> usage_days;
  std::optional<Json> note_title;
  // Further accounts beside the one above: credential to user id.
  std::map<std::string, std::string> accounts;
};

// The control endpoint of the meeting sync tables; open, like the host's own.
constexpr std::string_view kSyncControlPath = "/api/__peer/sync_meetings";

// The service answers at most this many local days per "get_usage_analytics" call.
constexpr int64_t kUsageRangeLimitDays = 120;

// A code the sign-in page issued, waiting to be redeemed once.
struct IssuedCode {
  std::string code_challenge;
  std::string state;
  std::string redirect_uri;
  std::string device_id;
};

struct BrokerState {
  BrokerConfig config;
  std::shared_ptr<ScriptedRoutes> routes;
  std::mutex mutex;
  std::map<std::string, IssuedCode> codes;  // guarded by mutex
  uint64_t issued = 0;                      // guarded by mutex
  // The account's synced records per kind, in the order they first arrived; guarded by mutex.
  std::map<std::string, std::vector<Json>> records;
  MeetingSyncTables meeting_sync;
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
  Json user{{"id", config.user_id}, {"displayName", "Peer"}, {"email", nullptr}};
  if (config.created_at) user["created_at"] = *config.created_at;
  return Json{{"version", 1},
              {"user", std::move(user)},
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

Json session_object(const BrokerConfig& config, uint64_t generation) {
  Json session = session_reply(config, generation);
  session.erase("version");
  return session;
}

// The sign-in page as a browser meets it once the provider is done: a redirect to the
// application's loopback address with a new code, bound to the PKCE challenge.
Response sign_in_page(BrokerState& state, std::string_view target) {
  size_t question = target.find('?');
  std::map<std::string, std::string> query;
  if (question != std::string_view::npos) {
    for (auto& [name, value] : parse_form_query(target.substr(question + 1))) query[name] = value;
  }
  bool valid = query["client"] == "sondrel-desktop" && query["platform"] == "windows" &&
               (query["provider"] == "google" || query["provider"] == "apple") &&
               query["codeChallengeMethod"] == "S256" && !query["codeChallenge"].empty() &&
               !query["state"].empty() && !query["deviceId"].empty() &&
               query["redirectUri"].starts_with("http://127.0.0.1:");
  if (!valid) return json_reply(400, Json{{"error", "invalid_request"}});
  std::string code;
  {
    std::lock_guard lock(state.mutex);
    code = "peer-code." + std::to_string(++state.issued);
    state.codes[code] = {query["codeChallenge"], query["state"], query["redirectUri"],
                         query["deviceId"]};
  }
  std::string location =
      query["redirectUri"] + "?" + build_form_query({{"code", code}, {"state", query["state"]}});
  return Response{302, {{"Location", location}, {"Content-Type", "text/plain"}}, ""};
}

// Redeems a code once, when the verifier hashes to its challenge and the rest matches.
Response redeem(BrokerState& state, const std::string& body) {
  Json request = Json::parse(body, nullptr, false);
  auto text = [&](const char* key) {
    return request.is_object() && request.contains(key) && request[key].is_string()
               ? request[key].get<std::string>()
               : std::string();
  };
  IssuedCode issued;
  {
    std::lock_guard lock(state.mutex);
    auto found = state.codes.find(text("code"));
    if (found == state.codes.end()) return json_reply(400, Json{{"error", "invalid_request"}});
    issued = found->second;
    state.codes.erase(found);
  }
  Sha256Digest digest = sha256(text("codeVerifier"));
  std::string challenge =
      base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                    Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  bool valid = challenge == issued.code_challenge && text("state") == issued.state &&
               text("redirectUri") == issued.redirect_uri && text("deviceId") == issued.device_id &&
               text("client") == "sondrel-desktop" && text("platform") == "windows";
  if (!valid) return json_reply(400, Json{{"error", "invalid_request"}});
  return json_reply(200, Json{{"version", 1},
                              {"credential", state.config.credential},
                              {"session", session_object(state.config, state.config.generation)}});
}

// Applies the changes of a "sync_account_data" body (each a record with an "id"; one with a
// "deleted_at" stays as a tombstone) and answers with every record of the kind.
Response sync_account_data(BrokerState& state, const Json& body) {
  if (!body.is_object() || !body.contains("kind") || !body["kind"].is_string()) {
    return json_reply(400, Json{{"error", "invalid_request"}});
  }
  std::lock_guard lock(state.mutex);
  std::vector<Json>& kept = state.records[body["kind"].get<std::string>()];
  if (body.contains("changes") && body["changes"].is_array()) {
    for (const Json& change : body["changes"]) {
      if (!change.is_object() || !change.contains("id") || !change["id"].is_string()) continue;
      auto same = std::find_if(kept.begin(), kept.end(),
                               [&](const Json& record) { return record["id"] == change["id"]; });
      if (same != kept.end()) {
        *same = change;
      } else {
        kept.push_back(change);
      }
    }
  }
  return json_reply(200, Json{{"records", kept}});
}

std::optional<date::sys_time<std::chrono::milliseconds>> parse_instant(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::istringstream in(value.get<std::string>());
  date::sys_time<std::chrono::milliseconds> instant;
  in >> date::parse("%FT%TZ", instant);
  if (in.fail()) return std::nullopt;
  return instant;
}

std::string local_date_text(date::local_days day) {
  const date::year_month_day ymd(day);
  char text[16];
  snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
           static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

// The scripted days between the local dates of [start, end) in the requested zone.
Response usage_analytics(const BrokerConfig& config, const Json& body) {
  const bool shaped = body.is_object() && body.contains("time_zone") &&
                      body["time_zone"].is_string() && body.contains("start_inclusive") &&
                      body.contains("end_exclusive");
  if (!shaped) return json_reply(400, Json{{"error", "invalid_request"}});
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(body["time_zone"].get<std::string>());
  } catch (const std::exception&) {
    return json_reply(400, Json{{"error", "invalid_request"}});
  }
  auto start = parse_instant(body["start_inclusive"]);
  auto end = parse_instant(body["end_exclusive"]);
  if (!start || !end || *end < *start) return json_reply(400, Json{{"error", "invalid_request"}});
  const date::local_days first = date::floor<date::days>(zone->to_local(*start));
  const auto end_local = zone->to_local(*end);
  date::local_days last = date::floor<date::days>(end_local);
  if (last < end_local) last += date::days(1);  // a range ending inside a day covers that day
  if ((last - first).count() > kUsageRangeLimitDays) {
    return json_reply(400, Json{{"error", "request_too_large"}});
  }
  Json days = Json::array();
  for (date::local_days day = first; day < last; day += date::days(1)) {
    const std::string local_date = local_date_text(day);
    auto found = config.usage_days.find(local_date);
    if (found == config.usage_days.end()) continue;
    Json record{{"localDate", local_date}};
    for (const auto& [key, value] : found->second.items()) record[key] = value;
    days.push_back(std::move(record));
  }
  return json_reply(200, Json{{"startInclusive", body["start_inclusive"]},
                              {"endExclusive", body["end_exclusive"]},
                              {"timeZone", body["time_zone"]},
                              {"days", std::move(days)}});
}

Task<std::optional<Response>> answer(std::shared_ptr<BrokerState> state, Request request) {
  const BrokerConfig& config = state->config;
  std::string_view path = path_of(request.target);
  // The sign-in page and the redemption come before there is a credential.
  bool open = path == "/auth/native" || path == "/api/native/redeem";
  if (path == kSyncControlPath) co_return state->meeting_sync.control(request.method, request.body);
  // The account the credential belongs to: the scripted one, or one of the further accounts.
  std::optional<std::string> user_id;
  std::optional<std::string> authorization = request.header("Authorization");
  if (authorization == "Bearer " + config.credential) {
    user_id = config.user_id;
  } else if (authorization && authorization->starts_with("Bearer ")) {
    auto found = config.accounts.find(authorization->substr(7));
    if (found != config.accounts.end()) user_id = found->second;
  }
  if (!open && !user_id) {
    co_return json_reply(401, Json{{"error", "invalid_session"}});
  }
  BrokerConfig account = config;
  if (user_id) account.user_id = *user_id;
  if (std::optional<ScriptedReply> scripted =
          state->routes->next_reply(request.method, request.target)) {
    co_return co_await ScriptedRoutes::serve(std::move(*scripted));
  }
  if (path == "/auth/native" && request.method == "GET") {
    co_return sign_in_page(*state, request.target);
  }
  if (path == "/api/native/redeem" && request.method == "POST") {
    co_return redeem(*state, request.body);
  }
  if (path == "/api/account" && request.method == "GET") {
    co_return json_reply(200, Json{{"version", 1}, {"user", session_object(account, 0)["user"]}});
  }
  if (path == "/api/account/sync_account_data" && request.method == "POST") {
    co_return sync_account_data(*state, Json::parse(request.body, nullptr, false));
  }
  if (path == "/api/account/get_usage_analytics" && request.method == "POST") {
    co_return usage_analytics(config, Json::parse(request.body, nullptr, false));
  }
  if (path == "/api/account/sync_meetings" && request.method == "POST") {
    co_return co_await state->meeting_sync.answer(account.user_id, request.body);
  }
  if (path == "/api/account/generate_note_title" && request.method == "POST" && config.note_title) {
    co_return json_reply(200, *config.note_title);
  }
  if (path.starts_with("/api/account/") && request.method == "POST") {
    Json body = Json::parse(request.body, nullptr, false);
    co_return json_reply(200, Json{{"operation", std::string(path.substr(13))}, {"body", body}});
  }
  if (path == "/api/session" && request.method == "GET") {
    co_return json_reply(200, session_reply(account, config.generation));
  }
  if (path == "/api/session/refresh" && request.method == "POST") {
    co_return json_reply(200, session_reply(account, config.refreshed_generation));
  }
  if (path == "/api/capability" && request.method == "POST") {
    co_return json_reply(200, capability_reply(account));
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
    } else if (key == "created_at" && value.is_string()) {
      state->config.created_at = value.get<std::string>();
    } else if (key == "usage_days" && value.is_array()) {
      for (const Json& day : value) {
        if (!day.is_object() || !day.contains("localDate") || !day["localDate"].is_string()) {
          return make_error("script: every usage day needs a \"localDate\"");
        }
        Json record = day;
        record.erase("localDate");
        state->config.usage_days[day["localDate"].get<std::string>()] = std::move(record);
      }
    } else if (key == "note_title" && value.is_object()) {
      state->config.note_title = value;
    } else if (key == "accounts" && value.is_array()) {
      for (const Json& extra : value) {
        if (!extra.is_object() || !extra.contains("credential") ||
            !extra["credential"].is_string() || !extra.contains("user_id") ||
            !extra["user_id"].is_string()) {
          return make_error("script: every account needs \"credential\" and \"user_id\"");
        }
        state->config.accounts[extra["credential"].get<std::string>()] =
            extra["user_id"].get<std::string>();
      }
    } else if (key == "sync_policy" || key == "sync_faults") {
      continue;  // read below
    } else if (key == "routes") {
      routes = value;
    } else {
      return make_error("script: unknown key or wrong type \"" + key + "\"");
    }
  }
  const Json none;
  Result<void> sync = state->meeting_sync.configure(
      context.script.contains("sync_policy") ? context.script["sync_policy"] : none,
      context.script.contains("sync_faults") ? context.script["sync_faults"] : none);
  if (!sync) return make_error("script: " + sync.error().message);
  Result<std::shared_ptr<ScriptedRoutes>> scripted = ScriptedRoutes::from_json(routes);
  if (!scripted) return make_error("script: " + scripted.error().message);
  state->routes = *scripted;
  PeerService service;
  service.http = [state](Request request) { return answer(state, std::move(request)); };
  return service;
}

}  // namespace sondrel::peers
