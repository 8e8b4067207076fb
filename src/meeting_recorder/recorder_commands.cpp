#include "meeting_recorder/recorder_commands.hpp"

#include <date/tz.h>

#include <ctime>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"
#include "meetings/meeting_changes.hpp"

namespace sondrel::meeting_recorder {

namespace {

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<std::chrono::seconds> zone_offset(const std::optional<std::string>& name,
                                                Clock::SystemTime when) {
  if (!name || name->empty()) return std::nullopt;
  // The library throws when the name is unknown or the database cannot be read.
  try {
    const date::time_zone* zone = date::locate_zone(*name);
    return zone->get_info(date::floor<std::chrono::seconds>(when)).offset;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::chrono::seconds c_library_offset(Clock::SystemTime when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::chrono::seconds{0};
  return std::chrono::seconds{local.tm_gmtoff};
}

// Removes a folder and everything in it; what cannot be removed stays.
void remove_tree(platform::FileSystem& files, const std::filesystem::path& path) {
  Result<platform::FileStatus> status = files.status(path);
  if (status && status->folder) {
    if (Result<std::vector<std::string>> names = files.list_folder(path)) {
      for (const std::string& name : *names) remove_tree(files, path / name);
    }
  }
  (void)files.remove(path);
}

std::shared_ptr<shell::SettingsStore> settings_store(shell::Shell* app) {
  if (app == nullptr) return nullptr;
  Result<std::shared_ptr<shell::SettingsStore>> store = app->open_store(kSettingsFileName);
  return store ? *store : nullptr;
}

}  // namespace

std::string default_meeting_title(bool microphone, Clock::SystemTime now,
                                  const std::optional<std::string>& time_zone_name) {
  using namespace std::chrono;
  const seconds offset = zone_offset(time_zone_name, now).value_or(c_library_offset(now));
  const auto local = date::floor<seconds>(now) + offset;
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<seconds> time{local - day};
  const int hour = static_cast<int>(time.hours().count());
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  const int minutes = static_cast<int>(time.minutes().count());
  std::string title = microphone ? "Meeting" : "Computer audio";
  title += ", ";
  title += kMonths[static_cast<unsigned>(ymd.month()) - 1];
  title += " " + std::to_string(static_cast<unsigned>(ymd.day())) + " at " +
           std::to_string(hour12) + ":" + (minutes < 10 ? "0" : "") + std::to_string(minutes) +
           (hour < 12 ? " AM" : " PM");
  return title;
}

bool screen_hints_enabled(shell::Shell* app) {
  std::shared_ptr<shell::SettingsStore> store = settings_store(app);
  if (!store) return false;
  std::optional<shell::Json> value = store->get(kScreenHintsSetting);
  return value && value->is_boolean() && value->get<bool>();
}

void RecorderCommands::show_recorder_window(shell::Shell* app) {
  if (app == nullptr) return;
  RecorderHooks* hooks = env_.hooks;
  app->post_to_ui([hooks, app] { hooks->open_recorder_window(app); });
}

void RecorderCommands::undo_start(shell::Shell* app, uint64_t reservation,
                                  const meetings::CreatedMeeting& created,
                                  const SharedFlag& stop_flag, std::thread& recorder) {
  stop_flag->store(true);
  if (recorder.joinable()) recorder.join();
  remove_tree(env_.store->files(), created.folder);
  env_.store->emit_meeting_updated(app, created.id);
  env_.slot->release_reservation(reservation);
}

Result<RecordStartReply> RecorderCommands::meeting_record_start(
    shell::Shell* app, bool system_audio_asked, std::string_view mode_text,
    std::optional<bool> microphone_arg) {
  RecorderHooks& hooks = *env_.hooks;
  std::optional<std::string> user_id = hooks.current_account_user_id();
  if (!user_id || user_id->empty()) return make_error(meetings::kSignInToUseMeetings);
  meetings::MeetingMode mode = SONDREL_TRY(meetings::parse_meeting_mode(mode_text));
  const bool cloud = mode == meetings::MeetingMode::cloud;
  if (!cloud && !hooks.offline_is_ready()) return make_error(kVantorOff);
  if (hooks.import_in_progress()) return make_error(kWaitForImport);
  // Checked and reserved in one hold of the lock, so that two starts never both pass.
  std::optional<uint64_t> reservation = env_.slot->reserve();
  if (!reservation) return make_error(kAlreadyRecording);

  const bool microphone = microphone_arg.value_or(true);
  const bool system_audio = system_audio_asked || !microphone;
  const Clock::SystemTime now = env_.clock->system_now();
  const std::string title = default_meeting_title(
      microphone, now, env_.time_zone ? env_.time_zone->local_time_zone_name() : std::nullopt);
  Result<meetings::CreatedMeeting> created =
      env_.store->create_meeting(app, *user_id, title, env_.store->now_ms(), "recording", mode);
  if (!created) {
    env_.slot->release_reservation(*reservation);
    return tl::unexpected(created.error());
  }
  env_.slot->name_reservation(*reservation, created->id);

  ActiveMeeting live;
  live.meeting_id = created->id;
  auto [chunk_sender, chunk_receiver] = make_channel<Chunk>();
  auto [reply_sender, reply_receiver] = make_channel<StartReply>();
  Result<std::thread> started = env_.threads->start_recorder({
      .app = app,
      .meeting_id = created->id,
      .wav_path = created->folder / std::string(meetings::kAudioWavFileName),
      .stop_flag = live.stop_flag,
      .pause_flag = live.pause_flag,
      .level_history = live.level_history,
      .microphone = microphone,
      .system_audio = system_audio,
      .chunks = std::move(chunk_sender),
      .start_reply = std::move(reply_sender),
  });
  std::thread recorder;
  std::optional<StartReply> reply;
  if (started) {
    recorder = std::move(*started);
    reply = reply_receiver.receive_until(*env_.clock, env_.clock->steady_now() + kStartReplyWait);
  } else {
    log_failure("Meetings", "Couldn't start the recorder: " + started.error().message);
  }
  if (!reply || !reply->ready) {
    undo_start(app, *reservation, *created, live.stop_flag, recorder);
    return make_error(reply ? reply->message : std::string(kMicrophoneDidntStart));
  }

  std::optional<std::string> notice;
  if (system_audio_asked && microphone && !reply->system_audio) {
    notice = std::string(kMicrophoneOnlyNotice);
  }
  Result<void> marked =
      env_.store->update_meeting(app, *user_id, created->id,
                                 meetings::mark_recording_started(microphone, reply->system_audio));
  if (!marked) {
    undo_start(app, *reservation, *created, live.stop_flag, recorder);
    return tl::unexpected(marked.error());
  }

  if (microphone && screen_hints_enabled(app)) {
    live.screen_hints =
        hooks.start_screen_hints(app, created->id, live.level_history, live.name_sightings);
  }
  live.system_audio = reply->system_audio;
  std::shared_ptr<LevelHistory> level_history = live.level_history;
  std::shared_ptr<NameSightings> name_sightings = live.name_sightings;
  env_.slot->fill_reservation(*reservation, std::move(live));

  LocalActivityGuard guard = cloud ? LocalActivityGuard{} : hooks.acquire_local_activity(app);
  hooks.run_live_transcript({.app = app,
                             .user_id = *user_id,
                             .meeting_id = created->id,
                             .level_history = std::move(level_history),
                             .name_sightings = std::move(name_sightings),
                             .system_audio = reply->system_audio,
                             .guard = std::move(guard),
                             .cloud = cloud,
                             .chunks = std::move(chunk_receiver),
                             .recorder_thread = std::move(recorder)});
  show_recorder_window(app);
  return RecordStartReply{.meeting_id = created->id, .notice = std::move(notice)};
}

void RecorderCommands::meeting_record_stop(shell::Shell* app) {
  std::unique_ptr<ScreenHintsHandle> watcher;
  {
    LiveMeetingSlot::Lock lock = env_.slot->live_meeting_lock();
    std::optional<ActiveMeeting>& live = env_.slot->slot(lock);
    if (live && !live->starting) {
      live->stop_flag->store(true);
      live->stopping = true;
      watcher = std::move(live->screen_hints);
    }
  }
  watcher.reset();
  env_.hooks->close_recorder_window(app);
}

void RecorderCommands::meeting_record_pause(shell::Shell* app, bool paused) {
  LiveMeetingSlot::Lock lock = env_.slot->live_meeting_lock();
  std::optional<ActiveMeeting>& live = env_.slot->slot(lock);
  if (!live || !live->is_running()) return;
  live->pause_flag->store(paused);
  // Sent under the lock, so that two pauses reach the page in the order they took effect.
  if (app != nullptr) (void)app->emit(kPausedEvent, paused ? "true" : "false");
}

std::optional<RecorderActive> RecorderCommands::meeting_recorder_active() {
  LiveMeetingSlot::Lock lock = env_.slot->live_meeting_lock();
  std::optional<ActiveMeeting>& live = env_.slot->slot(lock);
  if (!live || !live->is_running()) return std::nullopt;
  return RecorderActive{.meeting_id = live->meeting_id,
                        .paused = live->pause_flag->load(),
                        .system_audio = live->system_audio};
}

void RecorderCommands::meeting_screen_hints_set(shell::Shell* app, bool enabled) {
  if (std::shared_ptr<shell::SettingsStore> store = settings_store(app)) {
    store->set(kScreenHintsSetting, shell::Json(enabled));
    (void)store->save();
  }
  std::unique_ptr<ScreenHintsHandle> taken;
  {
    LiveMeetingSlot::Lock lock = env_.slot->live_meeting_lock();
    std::optional<ActiveMeeting>& live = env_.slot->slot(lock);
    if (live && live->is_running()) {
      if (!enabled) {
        taken = std::move(live->screen_hints);
      } else if (!live->screen_hints) {
        live->screen_hints = env_.hooks->start_screen_hints(
            app, live->meeting_id, live->level_history, live->name_sightings);
      }
    }
  }
  taken.reset();
}

Result<void> RecorderCommands::meeting_name_latest_others(shell::Shell* app,
                                                          std::string_view name_arg) {
  const std::string name(first_chars(trim(name_arg), kMaxSpeakerNameChars));
  std::string meeting_id;
  {
    LiveMeetingSlot::Lock lock = env_.slot->live_meeting_lock();
    std::optional<ActiveMeeting>& live = env_.slot->slot(lock);
    if (!live || live->starting) return make_error(kNoMeetingLive);
    meeting_id = live->meeting_id;
  }
  if (name.empty()) return {};
  std::optional<std::string> user_id = env_.hooks->current_account_user_id();
  if (!user_id || user_id->empty()) return make_error(meetings::kSignInToUseMeetings);
  return env_.store->update_meeting(app, *user_id, meeting_id, meetings::name_latest_others(name));
}

void register_recorder_commands(bridge::CommandRegistry& registry, RecorderCommands& commands) {
  using bridge::CommandContext;
  RecorderCommands* c = &commands;
  registry.add("meeting_record_start",
               [c](CommandContext& ctx, bool system_audio, std::string mode,
                   std::optional<bool> microphone) -> Result<RecordStartReply> {
                 return c->meeting_record_start(ctx.shell, system_audio, mode, microphone);
               });
  registry.add("meeting_record_stop", [c](CommandContext& ctx) -> Result<void> {
    c->meeting_record_stop(ctx.shell);
    return {};
  });
  registry.add("meeting_record_pause", [c](CommandContext& ctx, bool paused) -> Result<void> {
    c->meeting_record_pause(ctx.shell, paused);
    return {};
  });
  registry.add("meeting_recorder_active",
               [c](CommandContext&) -> Result<std::optional<RecorderActive>> {
                 return c->meeting_recorder_active();
               });
  registry.add("meeting_screen_hints_set", [c](CommandContext& ctx, bool enabled) -> Result<void> {
    c->meeting_screen_hints_set(ctx.shell, enabled);
    return {};
  });
  registry.add("meeting_name_latest_others",
               [c](CommandContext& ctx, std::string name) -> Result<void> {
                 return c->meeting_name_latest_others(ctx.shell, name);
               });
  register_system_audio_request(registry);
}

}  // namespace sondrel::meeting_recorder
