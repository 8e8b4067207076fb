#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/paths.hpp"
#include "base/result.hpp"
#include "meetings/meeting.hpp"
#include "platform/file_system.hpp"
#include "shell/shell.hpp"

// The library of meetings on disk: one folder per meeting under the signed-in account's meetings
// folder, its document "meeting.json" beside its audio files. Every change of a stored meeting is
// one locked read-modify-write (`update_meeting`), every new meeting comes from `create_meeting`,
// and a document is only ever replaced whole: written to "meeting.json.tmp", synced, renamed over
// "meeting.json", and the folder synced, so that neither a crash nor a power cut leaves half a
// document (an empty one would read as a meeting deleted here).
//
// The application handle `app` is the shell whose event bus hears "meeting-updated"; null emits
// nothing.
namespace sondrel::meetings {

inline constexpr std::string_view kSignInToUseMeetings = "Sign in to use Meetings.";
inline constexpr std::string_view kUnknownMeeting = "Unknown meeting.";
inline constexpr std::string_view kChooseMeetingMode = "Choose how to transcribe this meeting.";
inline constexpr std::string_view kUnexpectedSituation = "unexpected situation";
inline constexpr std::string_view kMeetingUpdatedEvent = "meeting-updated";
inline constexpr std::string_view kAudioM4aFileName = "audio.m4a";
inline constexpr std::string_view kAudioWavFileName = "audio.wav";
// What a crash can leave of a meeting's audio beside the two above.
inline constexpr std::string_view kLevelledWavFileName = "audio.levelled.wav";
inline constexpr std::string_view kPartialM4aFileName = "audio.part.m4a";
inline constexpr std::string_view kUploadFlacFileName = "upload.flac";

enum class MeetingMode { local, hybrid, cloud };
// Exactly "local", "hybrid" or "cloud".
Result<MeetingMode> parse_meeting_mode(std::string_view text);
std::string_view meeting_mode_name(MeetingMode mode);

// The account's folder name: the user id with every character but "-", ASCII digits and ASCII
// letters dropped (so "a.b" and "ab" share one folder).
std::string kept_user_id(std::string_view user_id);
// Exactly 36 bytes, each "-" or a hexadecimal digit of either case, dashes anywhere.
bool has_meeting_id_form(std::string_view meeting_id);

struct SummaryJobState {
  bool running = false;
  std::optional<std::string> error;  // the last failed job's text
};

// What the store asks of the recorder, the import, meeting AI, meeting sync and audio retention.
// The busy questions take only their owner's own lock and are asked before the store lock,
// never under it.
class MeetingStoreHooks {
 public:
  virtual ~MeetingStoreHooks() = default;
  virtual bool recorder_has_meeting(std::string_view meeting_id) = 0;
  virtual bool import_has_meeting(std::string_view meeting_id) = 0;
  virtual SummaryJobState summary_job_state(std::string_view meeting_id) = 0;
  // Returns at once; never called with the store lock held.
  virtual void schedule_meetings_sync(shell::Shell* app) = 0;
  // This computer's device, for the settings store of `app` (null: none to keep it in).
  virtual std::optional<AudioDevice> this_computer_device(shell::Shell* app) = 0;
  virtual void apply_audio_retention(shell::Shell* app, std::string_view user_id) = 0;
};

// No recording, no import, no summary job, no device stamp, no retention; sync requests are
// counted.
class StandInMeetingStoreHooks : public MeetingStoreHooks {
 public:
  bool recorder_has_meeting(std::string_view) override { return false; }
  bool import_has_meeting(std::string_view) override { return false; }
  SummaryJobState summary_job_state(std::string_view) override { return {}; }
  void schedule_meetings_sync(shell::Shell*) override { ++sync_requests; }
  std::optional<AudioDevice> this_computer_device(shell::Shell*) override { return std::nullopt; }
  void apply_audio_retention(shell::Shell*, std::string_view) override {}

  std::atomic<uint64_t> sync_requests{0};
};

// A change of one meeting in memory. It cannot fail, takes no lock, does no I/O and never waits.
using MeetingChange = std::function<void(Meeting&)>;

using RandomFill = std::function<Result<void>(std::span<uint8_t>)>;

struct MeetingStoreEnvironment {
  Paths paths;
  platform::FileSystem* files = &platform::posix_file_system();
  Clock* clock = nullptr;              // required
  MeetingStoreHooks* hooks = nullptr;  // required
  RandomFill random;                   // defaults to the kernel's random source
};

struct CreatedMeeting {
  std::string id;
  std::filesystem::path folder;
};

// Threads: any. `meetings_store_lock` (one process-wide mutex, not reentrant) serializes every
// read-modify-write of every meeting; reads take no lock and rely on the whole-file rename. The
// per-meeting audio locks are taken after the store lock, never before it.
class MeetingStore {
 public:
  explicit MeetingStore(MeetingStoreEnvironment environment);

  Result<std::filesystem::path> meetings_root(std::string_view user_id) const;
  // The id's form is checked before the user id is looked at.
  Result<std::filesystem::path> meeting_dir(std::string_view user_id,
                                            std::string_view meeting_id) const;

  // None when "meeting.json" is missing or does not read as a meeting. A document that exists but
  // does not read is reported once per folder and run on standard error.
  std::optional<Meeting> read_meeting(const std::filesystem::path& folder);
  // Replaces the folder's document whole; never creates the folder.
  Result<void> write_meeting(const std::filesystem::path& folder, const Meeting& meeting);

  std::unique_lock<std::mutex> lock_meetings_store();
  // Held around any change of a meeting's audio files (deleting, the worker's rename).
  std::unique_lock<std::mutex> lock_meeting_audio(const std::filesystem::path& folder);

  // "audio.m4a" if it is a regular file, else "audio.wav" if it is, else none.
  std::optional<std::filesystem::path> meeting_audio_path(const std::filesystem::path& folder);
  // Removes "audio.m4a", "audio.wav" and what a crash may have left of them, under the meeting's
  // audio lock. A missing file is no error; the first other error is returned at once.
  Result<void> delete_meeting_audio(const std::filesystem::path& folder);

  // {"id": meeting_id} as "meeting-updated" to all windows; a failure to emit is ignored. Sent
  // with the store lock held, and a shell may run core listeners on the emitting thread: no core
  // listener of "meeting-updated" may take the store lock or wait for the UI thread.
  void emit_meeting_updated(shell::Shell* app, std::string_view meeting_id);
  // Unix milliseconds of the injected clock; 0 before 1970.
  uint64_t now_ms() const;
  bool recorder_has_meeting(std::string_view meeting_id) {
    return hooks_.recorder_has_meeting(meeting_id);
  }
  bool import_has_meeting(std::string_view meeting_id) {
    return hooks_.import_has_meeting(meeting_id);
  }

  // Whole under the store lock: a fresh version-4 id, a new folder (an exclusive mkdir, its parent
  // synced), the first document, "meeting-updated". Asks for no sync.
  Result<CreatedMeeting> create_meeting(shell::Shell* app, std::string_view user_id,
                                        std::string_view title, uint64_t created_at_ms,
                                        std::string_view source, MeetingMode mode);

  // One locked read-modify-write; whether the document was written. "meeting-updated" goes out
  // under the lock whenever the meeting was found, also when nothing changed.
  Result<bool> apply_meeting_update(shell::Shell* app, std::string_view user_id,
                                    std::string_view meeting_id, const MeetingChange& change);
  // The same, then one sync request (after the lock) when the document was written.
  Result<void> update_meeting(shell::Shell* app, std::string_view user_id,
                              std::string_view meeting_id, const MeetingChange& change);

  MeetingStoreHooks& hooks() { return hooks_; }
  platform::FileSystem& files() { return files_; }

 private:
  Paths paths_;
  platform::FileSystem& files_;
  Clock& clock_;
  MeetingStoreHooks& hooks_;
  RandomFill random_;
  std::mutex meetings_store_lock_;
  std::mutex audio_locks_mutex_;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> audio_locks_;
  std::mutex reported_mutex_;
  std::set<std::string> reported_damaged_;
};

// updatedAtMs of a written change: the later of the clock and one past both earlier stamps.
uint64_t next_updated_at_ms(uint64_t created_at_ms, uint64_t updated_at_ms, uint64_t now_ms);

}  // namespace sondrel::meetings
