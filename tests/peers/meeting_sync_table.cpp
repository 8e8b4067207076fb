#include "meeting_sync_table.hpp"

#include <algorithm>
#include <chrono>

#include "meetings/meeting.hpp"
#include "scripted_routes.hpp"

namespace sondrel::peers {
namespace {

using Json = nlohmann::json;
using Response = LoopbackHttpServer::Response;

constexpr size_t kBodyLimit = 2097152;
constexpr size_t kReplyLimit = 8388608;
constexpr uint64_t kFarFuture = UINT64_MAX;

Response json_response(int status, std::string text) {
  return Response{status, {{"Content-Type", "application/json"}}, std::move(text)};
}

bool has_exactly(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

// Why a change item is not what the client sends, or none.
std::optional<std::string> check_item(const Json& item) {
  if (item.is_object() && item.contains("deleted")) {
    if (!has_exactly(item, {"deleted", "id", "updated_ms"}) || item["deleted"] != true ||
        !item["id"].is_string() || !item["updated_ms"].is_number_unsigned()) {
      return "a tombstone not exactly {deleted true, id, updated_ms}: " + item.dump();
    }
    return std::nullopt;
  }
  if (!has_exactly(item, {"id", "meeting", "updated_ms"}) || !item["id"].is_string() ||
      !item["updated_ms"].is_number_unsigned()) {
    return "a meeting item not exactly {id, meeting, updated_ms}";
  }
  Result<meetings::Meeting> meeting = meetings::meeting_from_value(item["meeting"]);
  if (!meeting) return "a meeting that does not read: " + meeting.error().message;
  if (meeting->id != item["id"].get<std::string>()) return "a meeting whose id is not the item's";
  if (std::max(meeting->created_at_ms, meeting->updated_at_ms) !=
      item["updated_ms"].get<uint64_t>()) {
    return "a meeting whose sync time is not the item's";
  }
  return std::nullopt;
}

}  // namespace

Result<void> MeetingSyncTables::configure(const nlohmann::ordered_json& policy,
                                          const nlohmann::ordered_json& faults) {
  if (!policy.is_null()) {
    if (policy == "last_arrival") {
      last_arrival_ = true;
    } else if (policy != "later_wins") {
      return make_error("\"sync_policy\" is \"later_wins\" or \"last_arrival\"");
    }
  }
  if (faults.is_null()) return {};
  if (!faults.is_array()) return make_error("\"sync_faults\" is an array");
  for (const auto& fault : faults) {
    if (!fault.is_object() || !fault.contains("request") ||
        !fault["request"].is_number_unsigned() || !fault.contains("kind") ||
        !fault["kind"].is_string()) {
      return make_error("every sync fault needs \"request\" and \"kind\"");
    }
    scripted_[fault["request"].get<uint64_t>()] =
        SyncFault{fault["kind"].get<std::string>(), Json::parse(fault.dump())};
  }
  return {};
}

std::optional<std::string> MeetingSyncTables::check_body(const std::string& body,
                                                         Json& parsed) const {
  if (body.size() > kBodyLimit) return "a body over 2,097,152 bytes";
  parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return "a body that is not a JSON object";
  // The generic value keeps keys in byte order and one of each: its text is the client's own
  // only when the client's was compact, sorted and free of repeated keys.
  if (parsed.dump() != body)
    return "a body not compact with keys in byte order: " + body.substr(0, 200);
  if (parsed.empty()) return std::nullopt;
  if (parsed.size() != 1) return "a body with more than one key";
  if (parsed.contains("changes")) {
    const Json& changes = parsed["changes"];
    if (!changes.is_array() || changes.empty() || changes.size() > 50) {
      return "\"changes\" not 1 to 50 items";
    }
    for (const Json& item : changes) {
      if (std::optional<std::string> fault = check_item(item)) return fault;
    }
    return std::nullopt;
  }
  if (parsed.contains("fetch")) {
    const Json& fetch = parsed["fetch"];
    if (!fetch.is_array() || fetch.empty() || fetch.size() > 3) return "\"fetch\" not 1 to 3 ids";
    for (size_t i = 0; i < fetch.size(); ++i) {
      if (!fetch[i].is_string()) return "a fetch id that is not text";
      if (i > 0 && !(fetch[i - 1].get<std::string>() < fetch[i].get<std::string>())) {
        return "fetch ids not in ascending byte order";
      }
    }
    return std::nullopt;
  }
  return "a body with neither \"changes\" nor \"fetch\"";
}

Json MeetingSyncTables::reply_for(const std::string& user_id, const Json& body) {
  std::map<std::string, Row>& table = tables_[user_id];
  if (body.contains("changes")) {
    for (const Json& item : body["changes"]) {
      const std::string id = item["id"].get<std::string>();
      const uint64_t time = item["updated_ms"].get<uint64_t>();
      auto found = table.find(id);
      if (found != table.end() && !last_arrival_ && time <= found->second.updated_ms) continue;
      Row row{.updated_ms = time, .deleted = item.contains("deleted"), .meeting = nullptr};
      if (!row.deleted) row.meeting = item["meeting"];
      table[id] = std::move(row);
    }
  }
  Json index = Json::array();
  for (const auto& [id, row] : table) {
    index.push_back({{"deleted", row.deleted}, {"id", id}, {"updated_ms", row.updated_ms}});
  }
  Json records = Json::array();
  if (body.contains("fetch")) {
    for (const Json& id : body["fetch"]) {
      auto found = table.find(id.get<std::string>());
      if (found == table.end() || found->second.deleted) continue;
      records.push_back({{"id", found->first},
                         {"meeting", found->second.meeting},
                         {"updated_ms", found->second.updated_ms}});
    }
  }
  return Json{{"index", std::move(index)}, {"records", std::move(records)}};
}

Task<std::optional<Response>> MeetingSyncTables::answer(const std::string& user_id,
                                                        const std::string& body) {
  std::optional<SyncFault> fault;
  Json reply;
  {
    std::lock_guard lock(mutex_);
    const uint64_t number = ++requests_;
    if (auto scripted = scripted_.find(number); scripted != scripted_.end()) {
      fault = scripted->second;
    } else if (!queued_.empty()) {
      fault = queued_.front();
      queued_.pop_front();
    }
    Json parsed;
    if (std::optional<std::string> violation = check_body(body, parsed)) {
      violations_.push_back(*violation);
      co_return json_response(400, R"({"error":"invalid_request"})");
    }
    const std::string kind = fault ? fault->kind : "";
    if (kind == "status_500") {
      if (fault->options.contains("code")) {
        co_return json_response(500, Json{{"error", fault->options["code"]}}.dump());
      }
      co_return Response{
          500, {{"Content-Type", "text/html"}}, "<html><body>Bad gateway</body></html>"};
    }
    if (kind == "status_401") co_return json_response(401, R"({"error":"invalid_session"})");
    if (kind == "drop") co_return std::nullopt;
    reply = reply_for(user_id, parsed);
  }
  const std::string kind = fault ? fault->kind : "";
  if (kind == "upper_record_id") {
    for (Json& record : reply["records"]) {
      std::string id = record["id"].get<std::string>();
      std::transform(id.begin(), id.end(), id.begin(),
                     [](unsigned char c) { return std::toupper(c); });
      record["id"] = id;
    }
  } else if (kind == "bad_meeting") {
    for (Json& record : reply["records"])
      record["meeting"] = Json{{"id", record["id"]}, {"title", 5}};
  } else if (kind == "dotdot_index") {
    reply["index"].push_back({{"deleted", false}, {"id", "../x"}, {"updated_ms", 1}});
  } else if (kind == "future_times") {
    const uint64_t time = fault->options.value("updated_ms", kFarFuture);
    for (Json& row : reply["index"]) row["updated_ms"] = time;
  } else if (kind == "no_index") {
    reply.erase("index");
  }
  std::string text = reply.dump();
  if (kind == "duplicate_key") {
    text = R"({"index":[],)" + text.substr(1);
  } else if (kind == "oversize") {
    text = R"({"pad":")" + std::string(kReplyLimit, 'x') + "\"," + text.substr(1);
  }
  if (kind == "applied_drop") co_return std::nullopt;
  if (kind == "applied_cut") {
    Response cut = json_response(200, text.substr(0, text.size() / 2));
    cut.ending = Response::Ending::drop;
    co_return cut;
  }
  if (kind == "content_type") co_return Response{200, {{"Content-Type", "text/plain"}}, text};
  if (kind == "slow") {
    ScriptedReply slow;
    slow.headers = {{"Content-Type", "application/json"}};
    slow.body = std::move(text);
    slow.delay = std::chrono::milliseconds(fault->options.value("delay_ms", 1000));
    co_return co_await ScriptedRoutes::serve(std::move(slow));
  }
  co_return json_response(200, std::move(text));
}

Response MeetingSyncTables::control(const std::string& method, const std::string& body) {
  std::lock_guard lock(mutex_);
  if (method == "POST") {
    Json faults = Json::parse(body, nullptr, false);
    if (faults.is_object()) faults = Json::array({faults});
    if (!faults.is_array()) return json_response(400, R"({"error":"invalid_request"})");
    for (const Json& fault : faults) {
      if (!fault.is_object() || !fault.contains("kind") || !fault["kind"].is_string()) {
        return json_response(400, R"({"error":"invalid_request"})");
      }
      queued_.push_back(SyncFault{fault["kind"].get<std::string>(), fault});
    }
    return json_response(200, "{}");
  }
  Json tables = Json::object();
  for (const auto& [user, table] : tables_) {
    Json rows = Json::object();
    for (const auto& [id, row] : table) {
      rows[id] = {
          {"updated_ms", row.updated_ms}, {"deleted", row.deleted}, {"meeting", row.meeting}};
    }
    tables[user] = std::move(rows);
  }
  return json_response(200, Json{{"tables", std::move(tables)},
                                 {"violations", violations_},
                                 {"requests", requests_},
                                 {"queued", queued_.size()}}
                                .dump());
}

}  // namespace sondrel::peers
