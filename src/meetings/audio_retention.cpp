#include "meetings/audio_retention.hpp"

#include "base/text.hpp"

namespace sondrel::meetings {

namespace fs = std::filesystem;

namespace {

enum class Retention { keep, thirty_days, none };

Retention read_retention(shell::Shell* app) {
  if (app == nullptr) return Retention::keep;
  Result<std::shared_ptr<shell::SettingsStore>> settings = app->open_store(kSettingsFileName);
  if (!settings || !*settings) return Retention::keep;
  std::optional<shell::Json> value = (*settings)->get(kAudioRetentionKey);
  if (!value || !value->is_string()) return Retention::keep;
  const std::string& text = value->get_ref<const std::string&>();
  if (text == "30d") return Retention::thirty_days;
  if (text == "none") return Retention::none;
  return Retention::keep;
}

void sweep(MeetingStore& store, shell::Shell* app, std::string_view user_id, Retention retention) {
  Result<fs::path> root = store.meetings_root(user_id);
  if (!root) return;
  Result<std::vector<std::string>> names = store.files().list_folder(*root);
  if (!names) return;
  for (const std::string& name : *names) {
    const std::string id = utf8_lossy(name);
    if (!has_meeting_id_form(id)) continue;
    if (store.import_has_meeting(id) || store.recorder_has_meeting(id)) continue;
    const fs::path folder = *root / name;
    std::optional<fs::path> audio = store.meeting_audio_path(folder);
    if (!audio) continue;
    Result<platform::FileStatus> status = store.files().status(*audio);
    if (!status || status->modified_ms < 0) continue;
    if (retention == Retention::thirty_days) {
      const uint64_t modified = static_cast<uint64_t>(status->modified_ms);
      const uint64_t now = store.now_ms();
      const uint64_t age = now > modified ? now - modified : 0;
      if (age < kThirtyDaysMs) continue;
    }
    // Under the meeting's audio lock, so the finishing worker's rename cannot slip in between.
    if (store.delete_meeting_audio(folder)) store.emit_meeting_updated(app, id);
  }
}

}  // namespace

void apply_audio_retention(MeetingStore& store, MeetingAudioQueue& queue, shell::Shell* app,
                           std::string_view user_id) {
  const Retention retention = read_retention(app);
  if (retention != Retention::keep) sweep(store, app, user_id, retention);
  queue.queue_meeting_audio(app, user_id);
}

void meetings_apply_audio_retention(MeetingStore& store, shell::Shell* app,
                                    const std::optional<std::string>& user_id) {
  if (!user_id || user_id->empty()) return;
  store.hooks().apply_audio_retention(app, *user_id);
}

}  // namespace sondrel::meetings
