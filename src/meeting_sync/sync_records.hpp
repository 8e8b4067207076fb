#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "meetings/meeting.hpp"
#include "native_auth/native_auth_state.hpp"

// What crosses the wire for the account operation "sync_meetings" and what lands on disk for it:
// the request bodies and change items the client sends, the reply it reads, and the per-account
// state file ".sync.json". Every object sent is a generic value, whose keys go out in byte order,
// written as compact UTF-8.
namespace sondrel::meeting_sync {

inline constexpr std::string_view kSyncOperation = "sync_meetings";
inline constexpr std::string_view kStateFileName = ".sync.json";
inline constexpr std::string_view kStateTempName = ".sync.json.tmp";

// One meeting the service knows for the account, deleted ones included.
struct IndexRow {
  static constexpr JsonReading json_reading{"struct IndexRow"};
  std::string id;
  uint64_t updated_ms = 0;
  bool deleted = false;
  bool operator==(const IndexRow&) const = default;
};
template <typename V>
void visit_fields(V& v, IndexRow& row) {
  v("id", row.id);
  v("updated_ms", row.updated_ms);
  v("deleted", row.deleted);
}

// A whole meeting from the service; its value is only parsed when it is written.
struct Record {
  static constexpr JsonReading json_reading{"struct Record"};
  std::string id;
  uint64_t updated_ms = 0;
  nlohmann::json meeting;
};
template <typename V>
void visit_fields(V& v, Record& record) {
  v("id", record.id);
  v("updated_ms", record.updated_ms);
  v("meeting", record.meeting);
}

struct Reply {
  static constexpr JsonReading json_reading{"struct Reply"};
  std::vector<IndexRow> index;
  std::vector<Record> records;  // absent reads as none
};
template <typename V>
void visit_fields(V& v, Reply& reply) {
  v("index", reply.index);
  v("records", reply.records, FieldRule::defaulted);
}

// The content of ".sync.json".
struct State {
  static constexpr JsonReading json_reading{"struct State"};
  std::vector<std::string> synced;
};
template <typename V>
void visit_fields(V& v, State& state) {
  v("synced", state.synced);
}

struct IndexEntry {
  uint64_t updated_ms = 0;
  bool deleted = false;
  bool operator==(const IndexEntry&) const = default;
};
using Index = std::map<std::string, IndexEntry>;

// The rows by id; of two rows with one id the later one stands.
Index index_rows_by_id(const std::vector<IndexRow>& rows);

// The later of a meeting's createdAtMs and updatedAtMs.
uint64_t sync_time(const meetings::Meeting& meeting);

// {"id", "meeting": the meeting's value, "updated_ms": its sync time}.
nlohmann::json meeting_change_item(const meetings::Meeting& meeting);
// {"deleted": true, "id", "updated_ms"}.
nlohmann::json tombstone_item(std::string_view id, uint64_t updated_ms);
nlohmann::json index_body();
nlohmann::json changes_body(std::vector<nlohmann::json> batch);
nlohmann::json fetch_body(const std::vector<std::string>& ids);
// The compact text of a value as it goes out.
std::string compact_text(const nlohmann::json& value);

// The reply's text read strictly: a key given twice or a value of the wrong type rejects it with
// the reader's message, which names the key or "struct Reply", "struct IndexRow", "struct Record".
Result<Reply> read_reply(std::string_view text);

// One "sync_meetings" exchange for `expected_user`; the account operation's codes unchanged.
Task<Result<Reply>> request_sync_meetings(std::shared_ptr<native_auth::NativeAuthState> auth,
                                          nlohmann::json body, std::string expected_user);

// The ids of ".sync.json" in `meetings_root`; any defect of the file is the empty set.
std::set<std::string> read_sync_state(const std::filesystem::path& meetings_root);
// One compact line without a line break, through ".sync.json.tmp"; a failure keeps the old file.
void write_sync_state(const std::filesystem::path& meetings_root, const std::set<std::string>& ids);

}  // namespace sondrel::meeting_sync
