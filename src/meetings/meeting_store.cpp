#include "meetings/meeting_store.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <limits>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/random.hpp"

namespace sondrel::meetings {

namespace fs = std::filesystem;

Result<MeetingMode> parse_meeting_mode(std::string_view text) {
  if (text == "local") return MeetingMode::local;
  if (text == "hybrid") return MeetingMode::hybrid;
  if (text == "cloud") return MeetingMode::cloud;
  return make_error(kChooseMeetingMode, ErrorCode::invalid_input);
}

std::string_view meeting_mode_name(MeetingMode mode) {
  switch (mode) {
    case MeetingMode::local:
      return "local";
    case MeetingMode::hybrid:
      return "hybrid";
    case MeetingMode::cloud:
      return "cloud";
  }
  return "local";
}

std::string kept_user_id(std::string_view user_id) {
  std::string kept;
  for (char c : user_id) {
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      kept += c;
    }
  }
  return kept;
}

bool has_meeting_id_form(std::string_view meeting_id) {
  return meeting_id.size() == 36 && std::all_of(meeting_id.begin(), meeting_id.end(), [](char c) {
           return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                  (c >= 'A' && c <= 'F');
         });
}

uint64_t next_updated_at_ms(uint64_t created_at_ms, uint64_t updated_at_ms, uint64_t now_ms) {
  uint64_t latest = std::max(created_at_ms, updated_at_ms);
  uint64_t after = latest == std::numeric_limits<uint64_t>::max() ? latest : latest + 1;
  return std::max(now_ms, after);
}

namespace {

// The JSON value compared before and after a change; none when the conversion fails.
std::optional<nlohmann::json> value_of(const Meeting& meeting) {
  try {
    return meeting_to_value(meeting);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

MeetingStore::MeetingStore(MeetingStoreEnvironment environment)
    : paths_(std::move(environment.paths)),
      files_(*environment.files),
      clock_(*environment.clock),
      hooks_(*environment.hooks),
      random_(environment.random ? std::move(environment.random) : RandomFill(fill_random)) {}

Result<fs::path> MeetingStore::meetings_root(std::string_view user_id) const {
  std::string kept = kept_user_id(user_id);
  if (kept.empty()) return make_error(kSignInToUseMeetings);
  return paths_.user_meetings_dir(kept);
}

Result<fs::path> MeetingStore::meeting_dir(std::string_view user_id,
                                           std::string_view meeting_id) const {
  if (!has_meeting_id_form(meeting_id)) return make_error(kUnknownMeeting, ErrorCode::not_found);
  fs::path root = SONDREL_TRY(meetings_root(user_id));
  return root / std::string(meeting_id);
}

std::optional<Meeting> MeetingStore::read_meeting(const fs::path& folder) {
  const fs::path file = folder / std::string(kMeetingFileName);
  Result<std::string> bytes = files_.read_file(file);
  std::string reason;
  if (bytes) {
    Result<Meeting> meeting = meeting_from_json(*bytes);
    if (meeting) return std::move(*meeting);
    reason = meeting.error().message;
  } else if (bytes.error().code == ErrorCode::not_found) {
    return std::nullopt;
  } else {
    reason = bytes.error().message;
  }
  // Damaged, not missing: said once, so that a bad byte never silently costs a meeting.
  bool first = false;
  {
    std::lock_guard lock(reported_mutex_);
    first = reported_damaged_.insert(folder.string()).second;
  }
  if (first) log_failure("Meetings", "Couldn't read " + file.string() + ": " + reason);
  return std::nullopt;
}

Result<void> MeetingStore::write_meeting(const fs::path& folder, const Meeting& meeting) {
  std::string bytes;
  try {
    bytes = meeting_to_pretty_json(meeting);
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
  return platform::write_file_atomically(files_, folder / std::string(kMeetingFileName), bytes,
                                         kMeetingTempFileName);
}

std::unique_lock<std::mutex> MeetingStore::lock_meetings_store() {
  return std::unique_lock(meetings_store_lock_);
}

std::unique_lock<std::mutex> MeetingStore::lock_meeting_audio(const fs::path& folder) {
  std::mutex* lock = nullptr;
  {
    std::lock_guard guard(audio_locks_mutex_);
    auto& slot = audio_locks_[folder.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    lock = slot.get();
  }
  return std::unique_lock(*lock);
}

std::optional<fs::path> MeetingStore::meeting_audio_path(const fs::path& folder) {
  for (std::string_view name : {kAudioM4aFileName, kAudioWavFileName}) {
    fs::path path = folder / std::string(name);
    Result<platform::FileStatus> status = files_.status(path);
    if (status && status->regular) return path;
  }
  return std::nullopt;
}

Result<void> MeetingStore::delete_meeting_audio(const fs::path& folder) {
  std::unique_lock audio = lock_meeting_audio(folder);
  for (std::string_view name : {kAudioM4aFileName, kAudioWavFileName, kLevelledWavFileName,
                                kPartialM4aFileName, kUploadFlacFileName}) {
    Result<void> removed = files_.remove(folder / std::string(name));
    if (!removed && removed.error().code != ErrorCode::not_found) return removed;
  }
  return {};
}

void MeetingStore::emit_meeting_updated(shell::Shell* app, std::string_view meeting_id) {
  if (app == nullptr) return;
  nlohmann::json payload = nlohmann::json::object();
  payload["id"] = std::string(meeting_id);
  try {
    (void)app->emit(kMeetingUpdatedEvent, payload.dump());
  } catch (const std::exception&) {
    // An id that is not UTF-8 cannot be sent; the event is dropped, as any failed emit.
  }
}

uint64_t MeetingStore::now_ms() const {
  auto since_epoch = clock_.system_now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

Result<CreatedMeeting> MeetingStore::create_meeting(shell::Shell* app, std::string_view user_id,
                                                    std::string_view title, uint64_t created_at_ms,
                                                    std::string_view source, MeetingMode mode) {
  std::unique_lock lock = lock_meetings_store();
  std::array<uint8_t, 16> bytes{};
  if (!random_(bytes)) return make_error(kUnexpectedSituation);
  std::string id = format_uuid_v4(bytes);
  fs::path folder = SONDREL_TRY(meeting_dir(user_id, id));
  // Exclusive, so that a folder already there (with a document or a damaged one) is never reused.
  SONDREL_TRY(platform::make_folders(files_, folder.parent_path()));
  SONDREL_TRY(files_.make_folder(folder));
  SONDREL_TRY(files_.sync_folder(folder.parent_path()));

  Meeting meeting;
  meeting.id = id;
  meeting.title = std::string(title);
  meeting.created_at_ms = created_at_ms;
  meeting.updated_at_ms = created_at_ms;
  meeting.source = std::string(source);
  meeting.engine = mode == MeetingMode::cloud ? "cloud" : "local";
  meeting.summary_engine = mode == MeetingMode::local ? "local" : "cloud";
  meeting.status = "transcribing";
  meeting.speakers = {Speaker{.id = "s1", .name = std::nullopt}};
  meeting.auto_title = true;
  SONDREL_TRY(write_meeting(folder, meeting));
  emit_meeting_updated(app, id);
  return CreatedMeeting{.id = std::move(id), .folder = std::move(folder)};
}

Result<bool> MeetingStore::apply_meeting_update(shell::Shell* app, std::string_view user_id,
                                                std::string_view meeting_id,
                                                const MeetingChange& change) {
  std::unique_lock lock = lock_meetings_store();
  fs::path folder = SONDREL_TRY(meeting_dir(user_id, meeting_id));
  std::optional<Meeting> meeting = read_meeting(folder);
  if (!meeting) return make_error(kUnknownMeeting, ErrorCode::not_found);
  std::optional<nlohmann::json> before = value_of(*meeting);
  change(*meeting);
  std::optional<nlohmann::json> after = value_of(*meeting);
  const bool unchanged = before.has_value() == after.has_value() && (!before || *before == *after);
  bool written = false;
  if (!unchanged) {
    meeting->updated_at_ms =
        next_updated_at_ms(meeting->created_at_ms, meeting->updated_at_ms, now_ms());
    SONDREL_TRY(write_meeting(folder, *meeting));
    written = true;
  }
  emit_meeting_updated(app, meeting_id);
  return written;
}

Result<void> MeetingStore::update_meeting(shell::Shell* app, std::string_view user_id,
                                          std::string_view meeting_id,
                                          const MeetingChange& change) {
  bool written = SONDREL_TRY(apply_meeting_update(app, user_id, meeting_id, change));
  if (written) hooks_.schedule_meetings_sync(app);
  return {};
}

}  // namespace sondrel::meetings
