#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/loopback_http_server.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"

// The broker's "sync_meetings": one table per account (id to updated_ms, deleted, meeting). Every
// body is checked as the client must send it: exactly one of {}, {"changes": 1-50 items},
// {"fetch": 1-3 ids in ascending byte order}; compact with keys in byte order at every level;
// at most 2,097,152 bytes; a meeting item's meeting read by the project's reader with its id and
// sync time those of the item; a tombstone exactly {"deleted": true, "id", "updated_ms"}. A body
// that fails is answered 400 {"error":"invalid_request"} and noted among the violations.
//
// A change replaces a row only when its time is later ("later_wins"), or always
// ("last_arrival"). The reply is {"index": every row, "records": the fetched ids still live}.
//
// Faults, each {"kind": K, ...} for one request: scripted by request number (1-based, counting
// "sync_meetings" requests) or queued for the next requests through the control endpoint.
//   not applied:  "status_500" ("code": an account code, else an HTML page), "status_401",
//                 "drop" (the connection closed before the head)
//   applied, then a broken reply: "applied_drop" (no reply), "applied_cut" (half the body),
//                 "slow" ("delay_ms"), "oversize" (over 8,388,608 bytes), "content_type"
//                 (text/plain), "no_index", "duplicate_key" ("index" twice), "upper_record_id",
//                 "bad_meeting" (a record's meeting that does not read), "dotdot_index" (a row
//                 "../x"), "future_times" (every row at "updated_ms", default 2^64 - 1)
namespace sondrel::peers {

struct SyncFault {
  std::string kind;
  nlohmann::json options;
};

class MeetingSyncTables {
 public:
  // From the broker's script: "sync_policy" and "sync_faults": [{"request": N, "kind", ...}].
  Result<void> configure(const nlohmann::ordered_json& policy,
                         const nlohmann::ordered_json& faults);

  // One "sync_meetings" request of `user_id`; none drops the connection.
  Task<std::optional<LoopbackHttpServer::Response>> answer(const std::string& user_id,
                                                           const std::string& body);

  // Control: POST queues a fault (or a list of them) for the next requests; GET reads
  // {"tables": {user: {id: {"updated_ms", "deleted", "meeting"}}}, "violations", "requests"}.
  LoopbackHttpServer::Response control(const std::string& method, const std::string& body);

 private:
  struct Row {
    uint64_t updated_ms = 0;
    bool deleted = false;
    nlohmann::json meeting;  // null for a tombstone
  };

  std::optional<std::string> check_body(const std::string& body, nlohmann::json& parsed) const;
  nlohmann::json reply_for(const std::string& user_id, const nlohmann::json& body);

  std::mutex mutex_;
  bool last_arrival_ = false;
  std::map<std::string, std::map<std::string, Row>> tables_;
  std::map<uint64_t, SyncFault> scripted_;
  std::deque<SyncFault> queued_;
  std::vector<std::string> violations_;
  uint64_t requests_ = 0;
};

}  // namespace sondrel::peers
