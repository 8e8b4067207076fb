#include "meeting_sync/sync_records.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "native_auth/account_operations.hpp"

namespace sondrel::meeting_sync {

namespace fs = std::filesystem;
using Json = nlohmann::json;

Index index_rows_by_id(const std::vector<IndexRow>& rows) {
  Index index;
  for (const IndexRow& row : rows) index[row.id] = {row.updated_ms, row.deleted};
  return index;
}

uint64_t sync_time(const meetings::Meeting& meeting) {
  return std::max(meeting.created_at_ms, meeting.updated_at_ms);
}

Json meeting_change_item(const meetings::Meeting& meeting) {
  return Json{{"id", meeting.id},
              {"meeting", meetings::meeting_to_value(meeting)},
              {"updated_ms", sync_time(meeting)}};
}

Json tombstone_item(std::string_view id, uint64_t updated_ms) {
  return Json{{"deleted", true}, {"id", std::string(id)}, {"updated_ms", updated_ms}};
}

Json index_body() { return Json::object(); }

Json changes_body(std::vector<Json> batch) {
  Json items = Json::array();
  for (Json& item : batch) items.push_back(std::move(item));
  return Json{{"changes", std::move(items)}};
}

Json fetch_body(const std::vector<std::string>& ids) { return Json{{"fetch", ids}}; }

std::string compact_text(const Json& value) { return write_json_text(value); }

Result<Reply> read_reply(std::string_view text) { return read_json_text<Reply>(text); }

Task<Result<Reply>> request_sync_meetings(std::shared_ptr<native_auth::NativeAuthState> auth,
                                          Json body, std::string expected_user) {
  Result<std::string> text = co_await native_auth::run_account_operation_text(
      std::move(auth), std::string(kSyncOperation), std::move(body), std::move(expected_user));
  if (!text) co_return tl::unexpected(text.error());
  co_return read_reply(*text);
}

std::set<std::string> read_sync_state(const fs::path& meetings_root) {
  Result<std::string> text = read_file(meetings_root / std::string(kStateFileName));
  if (!text) return {};
  Result<State> state = read_json_text<State>(*text);
  if (!state) return {};
  return {state->synced.begin(), state->synced.end()};
}

void write_sync_state(const fs::path& meetings_root, const std::set<std::string>& ids) {
  State state{.synced = {ids.begin(), ids.end()}};
  // A failure leaves the previous file, which the next pass reads as before.
  (void)write_file_atomically(meetings_root / std::string(kStateFileName), write_json_text(state),
                              kStateTempName);
}

}  // namespace sondrel::meeting_sync
