#include "meeting_sync/sync_engine.hpp"

#include <algorithm>
#include <limits>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace sondrel::meeting_sync {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using meetings::AudioDevice;
using meetings::Meeting;

namespace {

constexpr std::string_view kLogTag = "meetings";
constexpr std::string_view kMeetingFileName = "meeting.json";
constexpr std::string_view kLoginCancelled = "login_cancelled";

bool is_finished(const Meeting& meeting) {
  return meeting.status == "ready" || meeting.status == "failed" || meeting.status == "stopped";
}

Result<void> remove_tree(platform::FileSystem& files, const fs::path& path) {
  Result<platform::FileStatus> status = files.status(path);
  if (!status) {
    if (status.error().code == ErrorCode::not_found) return {};
    return tl::unexpected(status.error());
  }
  if (status->folder) {
    std::vector<std::string> names = SONDREL_TRY(files.list_folder(path));
    for (const std::string& name : names) SONDREL_TRY(remove_tree(files, path / name));
  }
  return files.remove(path);
}

}  // namespace

bool is_sync_eligible(const Meeting& meeting) {
  if (!is_finished(meeting)) return false;
  const std::string& summary_engine = meeting.summary_engine.value_or(meeting.engine);
  return meeting.engine != "local" || summary_engine == "cloud";
}

bool needs_upload(const Index& index, const Meeting& meeting) {
  auto row = index.find(meeting.id);
  if (row == index.end()) return true;
  return row->second.updated_ms < sync_time(meeting);
}

bool needs_fetch(const LocalMeetings& local, const std::string& id, const IndexEntry& row) {
  auto here = local.find(id);
  if (here == local.end()) return true;
  return sync_time(here->second) < row.updated_ms;
}

std::vector<std::vector<Json>> batch_sync_changes(std::vector<Json> changes) {
  std::vector<std::vector<Json>> batches;
  size_t total = 0;
  for (Json& item : changes) {
    const size_t length = compact_text(item).size();
    if (length > kBatchBytes) {
      const Json id = item.is_object() && item.contains("id") ? item["id"] : Json(nullptr);
      log_failure(kLogTag, compact_text(id) + " is too large to sync (" + std::to_string(length) +
                               " bytes)");
      continue;
    }
    if (!batches.empty() && batches.back().size() < kBatchItems && total + length <= kBatchBytes) {
      batches.back().push_back(std::move(item));
      total += length;
    } else {
      batches.emplace_back().push_back(std::move(item));
      total = length;
    }
  }
  return batches;
}

std::vector<std::vector<std::string>> fetch_groups(std::vector<std::string> ids) {
  std::stable_sort(ids.begin(), ids.end());
  std::vector<std::vector<std::string>> groups;
  for (size_t i = 0; i < ids.size(); i += kFetchGroup) {
    groups.emplace_back(ids.begin() + i, ids.begin() + std::min(ids.size(), i + kFetchGroup));
  }
  return groups;
}

uint64_t tombstone_time(uint64_t now_ms, uint64_t service_ms) {
  const uint64_t next =
      service_ms == std::numeric_limits<uint64_t>::max() ? service_ms : service_ms + 1;
  return std::max(now_ms, next);
}

// Counts a task of this engine from its start to its end, for the destructor to wait on.
class MeetingSync::TaskCount {
 public:
  explicit TaskCount(MeetingSync& sync) : sync_(&sync) {
    std::lock_guard lock(sync_->tasks_mutex_);
    ++sync_->tasks_;
  }
  TaskCount(TaskCount&& other) noexcept : sync_(std::exchange(other.sync_, nullptr)) {}
  TaskCount(const TaskCount&) = delete;
  TaskCount& operator=(const TaskCount&) = delete;
  ~TaskCount() {
    if (sync_ == nullptr) return;
    std::lock_guard lock(sync_->tasks_mutex_);
    if (--sync_->tasks_ == 0) sync_->tasks_done_.notify_all();
  }

 private:
  MeetingSync* sync_;
};

struct MeetingSync::Pass {
  shell::Shell* app = nullptr;
  std::string user_id;
  fs::path root;
  AudioDevice here;
};

MeetingSync::MeetingSync(SyncEnvironment environment)
    : environment_(std::move(environment)),
      store_(*environment_.store),
      shared_(*environment_.shared) {}

MeetingSync::~MeetingSync() {
  stop_.request_stop();
  std::unique_lock lock(tasks_mutex_);
  tasks_done_.wait(lock, [this] { return tasks_ == 0; });
}

uint64_t MeetingSync::now_ms() const {
  auto since = environment_.clock->system_now().time_since_epoch();
  if (since.count() < 0) return 0;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return static_cast<uint64_t>(seconds.count()) * 1000 +
         static_cast<uint64_t>(nanos.count()) / 1000000;
}

bool MeetingSync::busy(std::string_view id) {
  return store_.import_has_meeting(id) || store_.recorder_has_meeting(id);
}

// One account's meetings never reach another account's folder or service table.
Result<void> MeetingSync::still_signed_in(const Pass& pass) {
  std::optional<std::string> now = environment_.current_account_user_id();
  if (!now || *now != pass.user_id) return make_error(std::string(kLoginCancelled));
  return {};
}

Task<Result<Reply>> MeetingSync::request(const Pass& pass, Json body) {
  return request_sync_meetings(environment_.auth, std::move(body), pass.user_id);
}

// Every pass reads each document two or three times, and nearly all are as they were in the last
// pass: parsing them again would cost far more than the rest of a pass. The store replaces a
// document by renaming a new file over it, so a write always shows as a new inode and times.
std::optional<MeetingSync::DocumentKey> MeetingSync::document_key(const fs::path& folder) {
  Result<platform::FileStatus> status =
      store_.files().status(folder / std::string(kMeetingFileName));
  if (!status || !status->regular) return std::nullopt;
  return DocumentKey{.inode = status->inode,
                     .size = status->size,
                     .modified_ms = status->modified_ms,
                     .changed_ns = status->changed_ns};
}

std::optional<Meeting> MeetingSync::read_unchanged_or_again(const fs::path& folder) {
  const std::optional<DocumentKey> key = document_key(folder);
  if (key) {
    std::lock_guard lock(documents_mutex_);
    auto known = documents_.find(folder);
    if (known != documents_.end() && known->second.key == *key) return known->second.meeting;
  }
  // Read after the identity was taken: a file replaced in between is read again next time.
  std::optional<Meeting> meeting = store_.read_meeting(folder);
  std::lock_guard lock(documents_mutex_);
  if (meeting && key) {
    documents_.insert_or_assign(folder, ReadDocument{.key = *key, .meeting = *meeting});
  } else {
    documents_.erase(folder);
  }
  return meeting;
}

// As read_unchanged_or_again, without a copy of the meeting.
bool MeetingSync::document_reads(const fs::path& folder) {
  if (const std::optional<DocumentKey> key = document_key(folder)) {
    std::lock_guard lock(documents_mutex_);
    auto known = documents_.find(folder);
    if (known != documents_.end() && known->second.key == *key) return true;
  }
  return read_unchanged_or_again(folder).has_value();
}

LocalMeetings MeetingSync::load_local_meetings(const fs::path& root) {
  LocalMeetings local;
  Result<std::vector<std::string>> names = store_.files().list_folder(root);
  if (!names) return local;
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    if (!meetings::has_meeting_id_form(name)) continue;
    if (std::optional<Meeting> meeting = read_unchanged_or_again(root / name)) {
      std::string id = meeting->id;
      local.insert_or_assign(std::move(id), std::move(*meeting));
    }
  }
  // Folders that are gone, and another account's, are forgotten.
  std::lock_guard lock(documents_mutex_);
  std::erase_if(documents_, [&](const auto& entry) {
    return entry.first.parent_path() != root ||
           !std::binary_search(names->begin(), names->end(), entry.first.filename().string());
  });
  return local;
}

Result<void> MeetingSync::stamp_audio_devices(Pass& pass, const LocalMeetings& local) {
  for (const auto& [id, meeting] : local) {
    if (!is_finished(meeting) || busy(id)) continue;
    Result<fs::path> folder = store_.meeting_dir(pass.user_id, id);
    if (!folder) continue;
    std::optional<AudioDevice> wanted = meeting.audio_device;
    if (store_.meeting_audio_path(*folder)) {
      wanted = pass.here;
    } else if (meeting.audio_device && meeting.audio_device->id == pass.here.id) {
      wanted.reset();
    }
    if (wanted == meeting.audio_device) continue;
    SONDREL_TRY(still_signed_in(pass));
    // The no-sync instance: a stamp asks for no further pass.
    (void)store_.apply_meeting_update(pass.app, pass.user_id, id,
                                      [&wanted](Meeting& m) { m.audio_device = wanted; });
  }
  return {};
}

std::vector<Json> MeetingSync::collect_sync_changes(const fs::path& root,
                                                    const LocalMeetings& local, const Index& index,
                                                    const std::set<std::string>& synced,
                                                    uint64_t now_ms) {
  std::vector<Json> changes;
  for (const auto& [id, meeting] : local) {
    if (!is_sync_eligible(meeting) || busy(id) || !needs_upload(index, meeting)) continue;
    changes.push_back(meeting_change_item(meeting));
  }
  if (index.empty()) return changes;
  for (const std::string& id : synced) {
    auto row = index.find(id);
    if (row == index.end() || row->second.deleted || local.count(id) != 0) continue;
    // Only a meeting that is gone sends a tombstone: a document that is there but does not read
    // (damaged, half written) would otherwise delete the meeting on every computer.
    if (!meetings::has_meeting_id_form(id)) continue;
    Result<platform::FileStatus> document =
        store_.files().status(root / id / std::string(kMeetingFileName));
    if (document || document.error().code != ErrorCode::not_found) continue;
    changes.push_back(tombstone_item(id, tombstone_time(now_ms, row->second.updated_ms)));
  }
  return changes;
}

std::vector<std::string> MeetingSync::ids_to_fetch(const Index& index, const LocalMeetings& local) {
  std::vector<std::string> ids;
  for (const auto& [id, row] : index) {
    if (row.deleted || busy(id) || !needs_fetch(local, id, row)) continue;
    ids.push_back(id);
  }
  return ids;
}

Result<void> MeetingSync::apply_remote_deletion(Pass& pass, const std::string& id,
                                                uint64_t row_ms) {
  Result<fs::path> folder = store_.meeting_dir(pass.user_id, id);
  if (!folder) return {};
  if (busy(id)) return {};
  SONDREL_TRY(still_signed_in(pass));
  bool removed = false;
  {
    std::unique_lock lock = store_.lock_meetings_store();
    // An edit made while the pass ran is newer than the deletion and wins.
    std::optional<Meeting> now = store_.read_meeting(*folder);
    if (now && sync_time(*now) <= row_ms) removed = bool(remove_tree(store_.files(), *folder));
  }
  if (removed) store_.emit_meeting_updated(pass.app, id);
  return {};
}

Result<void> MeetingSync::write_synced_record(Pass& pass, const Record& record) {
  const std::string id = ascii_lowercase(record.id);
  Result<Meeting> meeting = meetings::meeting_from_value(record.meeting);
  if (!meeting) {
    log_failure(kLogTag, "couldn't read synced meeting " + id);
    return {};
  }
  if (meeting->id != id || busy(id)) return {};
  Result<fs::path> folder = store_.meeting_dir(pass.user_id, id);
  if (!folder) return {};
  SONDREL_TRY(still_signed_in(pass));
  {
    std::unique_lock lock = store_.lock_meetings_store();
    std::optional<Meeting> here = store_.read_meeting(*folder);
    if (here && sync_time(*here) >= record.updated_ms) return {};
    if (!ensure_directory(*folder)) return {};
    if (!store_.write_meeting(*folder, *meeting)) return {};
  }
  store_.emit_meeting_updated(pass.app, id);
  return {};
}

Task<Result<void>> MeetingSync::run_meetings_sync(shell::Shell* app) {
  TaskCount counted(*this);
  AsyncMutex::Guard held = co_await shared_.meetings_sync_lock.lock();
  std::optional<std::string> user = environment_.current_account_user_id();
  if (!user || user->empty()) co_return Result<void>{};
  Pass pass;
  pass.app = app;
  pass.user_id = *user;
  pass.root = SONDREL_CO_TRY(store_.meetings_root(pass.user_id));
  pass.here = local_audio_device(app);
  SONDREL_CO_TRY(stamp_audio_devices(pass, load_local_meetings(pass.root)));
  const std::set<std::string> synced = read_sync_state(pass.root);
  const LocalMeetings local = load_local_meetings(pass.root);

  Result<Reply> reply = co_await request(pass, index_body());
  if (!reply) co_return tl::unexpected(reply.error());
  Index index = index_rows_by_id(reply->index);
  const uint64_t now = now_ms();
  for (std::vector<Json>& batch :
       batch_sync_changes(collect_sync_changes(pass.root, local, index, synced, now))) {
    Result<Reply> changed = co_await request(pass, changes_body(std::move(batch)));
    if (!changed) co_return tl::unexpected(changed.error());
    index = index_rows_by_id(changed->index);
  }

  for (const auto& [id, row] : index) {
    auto here = local.find(id);
    if (!row.deleted || here == local.end() || sync_time(here->second) > row.updated_ms) continue;
    if (busy(id)) continue;
    SONDREL_CO_TRY(apply_remote_deletion(pass, id, row.updated_ms));
  }

  for (std::vector<std::string>& group : fetch_groups(ids_to_fetch(index, local))) {
    Result<Reply> fetched = co_await request(pass, fetch_body(group));
    if (!fetched) co_return tl::unexpected(fetched.error());
    for (const Record& record : fetched->records) {
      SONDREL_CO_TRY(write_synced_record(pass, record));
    }
  }

  std::set<std::string> held_here;
  for (const auto& [id, row] : index) {
    if (row.deleted) continue;
    // Ids from the service never name a path outside the account's folder.
    Result<fs::path> folder = store_.meeting_dir(pass.user_id, id);
    if (folder && document_reads(*folder)) held_here.insert(id);
  }
  Result<void> made = ensure_directory(pass.root);
  if (!made) co_return made;
  SONDREL_CO_TRY(still_signed_in(pass));
  write_sync_state(pass.root, held_here);
  co_return Result<void>{};
}

void MeetingSync::schedule_meetings_sync(shell::Shell* app) {
  const uint64_t generation = ++shared_.meetings_sync_generation;
  environment_.runtime->spawn(delayed_meetings_sync(app, generation));
}

Task<void> MeetingSync::delayed_meetings_sync(shell::Shell* app, uint64_t generation) {
  TaskCount counted(*this);
  try {
    co_await environment_.clock->sleep_for(kBackgroundSyncDelay, stop_.get_token());
  } catch (const boost::system::system_error&) {
    co_return;  // the engine is going away
  }
  if (shared_.meetings_sync_generation.load() != generation) co_return;
  Result<void> done = co_await run_meetings_sync(app);
  if (!done) log_failure(kLogTag, "sync failed: " + done.error().message);
}

void register_meetings_sync_command(bridge::CommandRegistry& registry, MeetingSync& sync) {
  MeetingSync* engine = &sync;
  registry.add("meetings_sync", [engine](bridge::CommandContext& ctx) -> Task<Result<void>> {
    return engine->run_meetings_sync(ctx.shell);
  });
}

}  // namespace sondrel::meeting_sync
