#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async_mutex.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "bridge/dispatcher.hpp"
#include "meeting_sync/audio_device.hpp"
#include "meeting_sync/sync_records.hpp"
#include "meetings/meeting_store.hpp"
#include "native_auth/native_auth_state.hpp"

// The meeting sync engine: one pass compares this computer's meetings with the service's index,
// uploads what is newer here, sends deletions made here, removes what was deleted elsewhere,
// fetches what is newer there, stamps which computer holds each meeting's audio and records in
// ".sync.json" which meetings both sides hold. Passes never overlap; background passes come 4 s
// after the last change that asked for one.
namespace sondrel::meeting_sync {

inline constexpr std::chrono::seconds kBackgroundSyncDelay{4};
inline constexpr size_t kBatchItems = 50;
inline constexpr size_t kBatchBytes = 1500000;
inline constexpr size_t kFetchGroup = 3;

// What one application keeps for meeting sync across its passes; held by the core, so that two
// applications in one process keep theirs apart.
struct SyncShared {
  AsyncMutex meetings_sync_lock;
  std::atomic<uint64_t> meetings_sync_generation{0};
  LocalAudioDevice device;
};

using LocalMeetings = std::map<std::string, meetings::Meeting>;

struct SyncEnvironment {
  Runtime* runtime = nullptr;
  Clock* clock = nullptr;
  std::shared_ptr<native_auth::NativeAuthState> auth;
  std::function<std::optional<std::string>()> current_account_user_id;
  meetings::MeetingStore* store = nullptr;
  SyncShared* shared = nullptr;
};

// The pure steps of a pass.
bool is_sync_eligible(const meetings::Meeting& meeting);
bool needs_upload(const Index& index, const meetings::Meeting& meeting);
bool needs_fetch(const LocalMeetings& local, const std::string& id, const IndexEntry& row);
// Items over 1,500,000 bytes are dropped with a line; batches of at most 50 items and 1,500,000
// bytes of items, in list order.
std::vector<std::vector<nlohmann::json>> batch_sync_changes(std::vector<nlohmann::json> changes);
// The ids in ascending byte order, in groups of 3.
std::vector<std::vector<std::string>> fetch_groups(std::vector<std::string> ids);
// The later of now and one past the service's time, saturating.
uint64_t tombstone_time(uint64_t now_ms, uint64_t service_ms);

// Threads: any. Tasks it starts end before it is destroyed.
class MeetingSync {
 public:
  explicit MeetingSync(SyncEnvironment environment);
  ~MeetingSync();
  MeetingSync(const MeetingSync&) = delete;
  MeetingSync& operator=(const MeetingSync&) = delete;

  // One pass; nothing when it ended well or nobody is signed in, else its error text.
  Task<Result<void>> run_meetings_sync(shell::Shell* app);
  // A background pass 4 s from now unless another request comes first; returns at once.
  void schedule_meetings_sync(shell::Shell* app);
  // No pass running or waiting, no background request waiting.
  bool idle() {
    std::lock_guard lock(tasks_mutex_);
    return tasks_ == 0;
  }
  meetings::AudioDevice local_audio_device(shell::Shell* app) { return shared_.device.get(app); }

  // The steps that read the disk. A meeting document whose file is unchanged since this engine
  // last read it (same inode, size, modification and change times) is not parsed again.
  LocalMeetings load_local_meetings(const std::filesystem::path& root);
  std::vector<nlohmann::json> collect_sync_changes(const std::filesystem::path& root,
                                                   const LocalMeetings& local, const Index& index,
                                                   const std::set<std::string>& synced,
                                                   uint64_t now_ms);
  std::vector<std::string> ids_to_fetch(const Index& index, const LocalMeetings& local);

 private:
  struct Pass;
  class TaskCount;

  Task<void> delayed_meetings_sync(shell::Shell* app, uint64_t generation);
  Result<void> still_signed_in(const Pass& pass);
  Result<void> stamp_audio_devices(Pass& pass, const LocalMeetings& local);
  Result<void> apply_remote_deletion(Pass& pass, const std::string& id, uint64_t row_ms);
  Result<void> write_synced_record(Pass& pass, const Record& record);
  Task<Result<Reply>> request(const Pass& pass, nlohmann::json body);
  bool busy(std::string_view id);
  uint64_t now_ms() const;
  std::optional<meetings::Meeting> read_unchanged_or_again(const std::filesystem::path& folder);
  bool document_reads(const std::filesystem::path& folder);

  // The identity of a meeting document's file when it was read.
  struct DocumentKey {
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ms = 0;
    int64_t changed_ns = 0;
    bool operator==(const DocumentKey&) const = default;
  };
  struct ReadDocument {
    DocumentKey key;
    meetings::Meeting meeting;
  };
  std::optional<DocumentKey> document_key(const std::filesystem::path& folder);

  SyncEnvironment environment_;
  meetings::MeetingStore& store_;
  SyncShared& shared_;
  std::mutex documents_mutex_;
  std::map<std::filesystem::path, ReadDocument> documents_;  // by meeting folder; guarded
  std::stop_source stop_;
  std::mutex tasks_mutex_;
  std::condition_variable tasks_done_;
  int tasks_ = 0;  // guarded by tasks_mutex_
};

// The command "meetings_sync": a pass, null when it ended well.
void register_meetings_sync_command(bridge::CommandRegistry& registry, MeetingSync& sync);

}  // namespace sondrel::meeting_sync
