#include "recent_history/recent_history.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "rich_clipboard/clipboard_access.hpp"

namespace sondrel::recent_history {
namespace {

constexpr std::string_view kRetentionKey = "recentRetention";

bool same_owner(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a == b;
}

std::vector<Record> owned_by(std::vector<Record> records, const std::optional<std::string>& owner) {
  std::erase_if(records, [&](const Record& r) { return !same_owner(r.owner, owner); });
  return records;
}

uint64_t wall_ms(const Clock& clock) {
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

std::optional<uint64_t> load_recent_retention(shell::SettingsStore* store) {
  std::optional<shell::Json> value = store ? store->get(kRetentionKey) : std::nullopt;
  if (value && value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    if (text == "off") return std::nullopt;
    if (text == "1h") return kRetentionHourMs;
    if (text == "7d") return kRetentionWeekMs;
  }
  return kRetentionDayMs;
}

std::vector<Record> apply_recent_retention(std::vector<Record> records, uint64_t now_ms,
                                           std::optional<uint64_t> window_ms) {
  if (!window_ms) return {};
  std::erase_if(records, [&](const Record& r) {
    uint64_t age = now_ms > r.created_at_ms ? now_ms - r.created_at_ms : 0;
    return age >= *window_ms;
  });
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return a.created_at_ms > b.created_at_ms;
  });
  if (records.size() > kMaxRecentRecords) records.resize(kMaxRecentRecords);
  return records;
}

Result<void> write_recent_records(const std::filesystem::path& path,
                                  const std::vector<Record>& records) {
  if (records.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return {};
  }
  if (path.has_parent_path()) SONDREL_TRY(ensure_directory(path.parent_path()));
  return write_file_atomically(path, recent_records_text(records));
}

RecentHistory::RecentHistory(RecentHistoryApp app)
    : app_(std::move(app)), writer_("history-writer", app_.clock) {}

// Records handed over are written before the history goes; the sequence would drop them.
RecentHistory::~RecentHistory() { wait_for_writers(); }

void RecentHistory::wait_for_writers() { writer_.flush(); }

std::optional<uint64_t> RecentHistory::retention() {
  Result<std::shared_ptr<shell::SettingsStore>> store = app_.shell.open_store(kSettingsFileName);
  return load_recent_retention(store ? store->get() : nullptr);
}

uint64_t RecentHistory::now_ms() const { return wall_ms(app_.clock); }

void RecentHistory::record_recent_dictation(uint64_t session_id, std::string mode, std::string text,
                                            std::optional<std::string> app_name, bool pasted,
                                            std::optional<std::string> reason) {
  uint64_t created = now_ms();
  Record record{
      .id = std::to_string(session_id) + "-" + std::to_string(created),
      .created_at_ms = created,
      .owner = app_.current_account_user_id(),
      .mode = std::move(mode),
      .text = std::move(text),
      .app_name = std::move(app_name),
      .pasted = pasted,
      .reason = std::move(reason),
  };
  writer_.post(
      [this, record = std::move(record)]() mutable { append_recent_dictation(std::move(record)); });
}

void RecentHistory::append_recent_dictation(Record record) {
  std::lock_guard lock(history_lock_);
  std::optional<uint64_t> window = retention();
  std::optional<std::string> owner = app_.current_account_user_id();
  if (!window) return;
  if (trim(record.text).empty()) return;
  if (!same_owner(record.owner, owner)) return;
  std::optional<std::filesystem::path> path = app_.recent_history_path();
  if (!path) return;
  std::vector<Record> records = owned_by(read_recent_records(*path), owner);
  records.push_back(std::move(record));
  (void)write_recent_records(*path, apply_recent_retention(std::move(records), now_ms(), window));
}

std::vector<Record> RecentHistory::load_recent_records() {
  std::optional<std::filesystem::path> path = app_.recent_history_path();
  if (!path) return {};
  std::optional<std::string> owner = app_.current_account_user_id();
  // The cap of 20 comes before the owner filter, so a signed-in read may leave fewer of the
  // account's records than it had.
  std::vector<Record> kept =
      owned_by(apply_recent_retention(read_recent_records(*path), now_ms(), retention()), owner);
  if (owner) (void)write_recent_records(*path, kept);
  return kept;
}

std::vector<Record> RecentHistory::recent_list() {
  std::lock_guard lock(history_lock_);
  return load_recent_records();
}

Result<void> RecentHistory::recent_copy(std::string_view id) {
  std::lock_guard lock(history_lock_);
  std::vector<Record> records = load_recent_records();
  auto found =
      std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
  if (found == records.end()) return make_error(std::string(kRecentGoneError));
  return rich_clipboard::write_clipboard_text(app_.clipboard, found->text);
}

void RecentHistory::recent_clear() {
  std::lock_guard lock(history_lock_);
  if (std::optional<std::filesystem::path> path = app_.recent_history_path()) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
}

void RecentHistory::prune_recent_history() {
  std::lock_guard lock(history_lock_);
  std::optional<std::filesystem::path> path = app_.recent_history_path();
  if (!path) return;
  (void)write_recent_records(
      *path, apply_recent_retention(read_recent_records(*path), now_ms(), retention()));
}

void register_recent_history_commands(bridge::CommandRegistry& registry,
                                      RecentHistoryAccess access) {
  registry.add("recent_list", [access](bridge::CommandContext&) -> Result<bridge::RecentListReply> {
    bridge::RecentListReply reply;
    SONDREL_TRY(access([&reply](RecentHistory& history) -> Result<void> {
      reply.records = history.recent_list();
      return {};
    }));
    return reply;
  });
  registry.add("recent_copy", [access](bridge::CommandContext&, std::string id) -> Result<void> {
    return access([&id](RecentHistory& history) { return history.recent_copy(id); });
  });
  registry.add("recent_clear", [access](bridge::CommandContext&) -> Result<void> {
    return access([](RecentHistory& history) -> Result<void> {
      history.recent_clear();
      return {};
    });
  });
}

void register_recent_history_commands(bridge::CommandRegistry& registry, RecentHistory& history) {
  register_recent_history_commands(
      registry, [&history](const std::function<Result<void>(RecentHistory&)>& step) {
        return step(history);
      });
}

}  // namespace sondrel::recent_history
