#include "dictation/dictation_session.hpp"

#include <pthread.h>

#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "app/dev_log.hpp"
#include "app/settings_readers.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "hotkeys/hotkey_role.hpp"

namespace sondrel::dictation {
namespace {

// Older sessions' segment lists and inputs are dropped beyond this many; a finishing pipeline
// takes them within seconds, so only a storm of presses ever reaches it.
constexpr size_t kKeptSegmentLists = 8;
constexpr std::string_view kWakeSource = "windows";
constexpr std::string_view kPunctuationWithoutSpace = "!),.:;?]}";

// Milliseconds since the Unix epoch, negative before it.
int64_t signed_unix_ms(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             clock.system_now().time_since_epoch())
      .count();
}

}  // namespace

void write_json(JsonWriter& writer, const StartRecordingPayload& payload) {
  writer.begin_object();
  writer.field("session_id", payload.session_id);
  writer.field("command", payload.command);
  writer.field("follow_up", payload.follow_up);
  writer.field("translate_to", payload.translate_to);
  writer.end_object();
}

void write_json(JsonWriter& writer, const SessionIdPayload& payload) {
  writer.begin_object();
  writer.field("session_id", payload.session_id);
  writer.end_object();
}

std::string join_transcript_segments(const std::vector<std::string>& segments) {
  // Every piece appended is trimmed, so the result never ends in white space and only the
  // next segment's first character decides about the space.
  std::string out;
  for (const std::string& segment : segments) {
    std::string_view piece = trim(segment);
    if (piece.empty()) continue;
    if (!out.empty() && kPunctuationWithoutSpace.find(piece.front()) == std::string_view::npos) {
      out += ' ';
    }
    out += piece;
  }
  return out;
}

DictationHooks stand_in_dictation_hooks(shell::Shell& shell, platform::Clipboard& clipboard) {
  DictationHooks h;
  h.offline_dictation_active = [] { return false; };
  h.offline_is_ready = [] { return false; };
  h.emit_offline_notice = [&shell](const std::string& message) {
    (void)shell.emit("offline-notice", write_json_text(message));
  };
  h.show_visualizer_for_notice = [] {};
  h.load_translation_target = []() -> std::optional<TranslationTarget> { return std::nullopt; };
  h.capture_selection = []() -> std::optional<CapturedSelection> { return std::nullopt; };
  h.follow_up_armed = [] { return false; };
  h.clear_follow_up = [] {};
  h.write_clipboard_snapshot = [&clipboard](const rich_clipboard::ClipboardSnapshot& snapshot) {
    (void)rich_clipboard::write_clipboard_snapshot(clipboard, snapshot);
  };
  h.write_clipboard_text = [&clipboard](const std::string& text) -> Result<void> {
    return clipboard.write(platform::ClipboardContents{.text = text});
  };
  h.foreground_app_name = [] { return std::string("Unknown App"); };
  h.set_session_app_name = [](uint64_t, const std::string&) {};
  h.session_app_name = [](uint64_t) -> std::optional<std::string> { return std::nullopt; };
  h.reset_visualizer = [] {};
  h.rebuild_visualizer_window = [] {};
  h.reset_visualizer_interaction = [] {};
  h.reset_modifier_tracking = [] {};
  h.panic_reset_overlay = [] {};
  h.start_capture = [](CaptureRequest) -> std::unique_ptr<CaptureHandle> { return nullptr; };
  h.finalize_and_paste = [](FinishingJob) {};
  h.record_recent_dictation = [](RecentDictation) {};
  return h;
}

DictationSession::DictationSession(Core& core, shell::Shell& shell, DictationDevices devices,
                                   DictationHooks hooks)
    : core_(core),
      shell_(shell),
      devices_(devices),
      hooks_(std::move(hooks)),
      timing_(core.clock()) {}

DictationSession::~DictationSession() {
  std::unique_ptr<CaptureHandle> capture;
  {
    std::lock_guard lock(session_mutex_);
    capture = std::move(capture_);
  }
  if (capture) capture->stop();
  std::unique_lock lock(workers_mutex_);
  workers_done_.wait(lock, [this] { return running_workers_ == 0; });
}

void DictationSession::spawn_worker(const char* name, std::function<void()> body) {
  {
    std::lock_guard lock(workers_mutex_);
    ++running_workers_;
  }
  try {
    std::thread([this, name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      body();
      std::lock_guard lock(workers_mutex_);
      if (--running_workers_ == 0) workers_done_.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // A release whose pipeline cannot start would lose the dictation without a trace.
    log_failure("Dictation", std::string("cannot start the ") + name + " thread: " + e.what());
    std::abort();
  }
}

void DictationSession::emit(std::string_view event, std::string payload) {
  (void)shell_.emit(event, std::move(payload));
}

void DictationSession::emit_session_event(std::string_view event, uint64_t session_id) {
  emit(event, write_json_text(SessionIdPayload{session_id}));
}

void DictationSession::notice(std::string_view message) {
  hooks_.emit_offline_notice(std::string(message));
}

void DictationSession::start_dictation_timing(uint64_t session_id) {
  timing_.start_dictation_timing(
      session_id, [this](std::string line) { app::emit_dev_log(shell_, std::move(line)); });
}

void DictationSession::finish_dictation_timing(uint64_t session_id) {
  timing_.finish_dictation_timing(
      session_id, [this](std::string line) { app::emit_dev_log(shell_, std::move(line)); });
}

void DictationSession::show_overlay(uint64_t sid) {
  if (!shell_.window("visualizer")) return;
  timing_.mark_dictation_stage(sid, "visual_show_requested");
  log_info("", "Found visualizer window, showing it.");
  // Posted, never awaited: the UI thread may itself be waiting for the session lock.
  shell_.post_to_ui([this, sid] {
    if (std::shared_ptr<shell::Window> overlay = shell_.window("visualizer")) {
      (void)overlay->unminimize();
      (void)overlay->show();
      (void)overlay->set_always_on_top(true);
    }
    core_.modules.desktop->position_visualizer_window(shell_);
    timing_.mark_dictation_stage(sid, "visual_show_issued");
  });
}

std::unique_ptr<CaptureHandle> DictationSession::begin_session(
    HotkeyRole role, bool local, bool command_mode, bool mute_music, const std::string& app_name,
    std::optional<CapturedSelection> selection) {
  uint64_t sid = session_id_.fetch_add(1) + 1;
  clear_session_caches();
  if (local) offline_session_id_ = sid;
  recording_ = true;

  start_dictation_timing(sid);
  timing_.set_dictation_timing_field(sid, "mode", app::hotkey_role_name(role));
  timing_.set_dictation_timing_field(sid, "command_mode", command_mode ? "true" : "false");
  hooks_.reset_visualizer();
  hooks_.set_session_app_name(sid, app_name);
  {
    std::lock_guard tracker_lock(tracker_mutex_);
    tracker_ = StreamReadyTracker{.session_id = sid,
                                  .started_at_ms = dictation_timing::unix_ms(core_.clock()),
                                  .app_name = app_name};
  }
  log_info("Hotkey", "Recording armed for session " + std::to_string(sid));

  // Paused under the session lock so that a fast release always finds the session to
  // resume; the media backend gives up on a player that does not answer within 500 ms.
  if (mute_music) {
    if (std::optional<PausedMediaSession> paused = pause_media_session(devices_.media_sessions)) {
      std::lock_guard media_lock(paused_media_mutex_);
      paused_media_ = std::move(*paused);
    }
  }

  session_is_command_ = command_mode;
  session_is_translate_ = role == HotkeyRole::kTranslate;
  {
    SessionInputs inputs{.command = command_mode, .translate = role == HotkeyRole::kTranslate};
    if (selection) {
      inputs.selection = std::move(selection->text);
      inputs.saved_clipboard = std::move(selection->snapshot);
    }
    std::lock_guard pending_lock(pending_mutex_);
    session_inputs_[sid] = std::move(inputs);
    while (session_inputs_.size() > kKeptSegmentLists) {
      session_inputs_.erase(session_inputs_.begin());
    }
  }
  if (command_mode) app::emit_dev_log(shell_, "[CommandMode] Recording instruction...");

  show_overlay(sid);

  std::optional<std::string> translate_to;
  if (session_is_translate_) {
    if (std::optional<TranslationTarget> target = hooks_.load_translation_target()) {
      translate_to = target->english_name;
    }
  }
  emit("start-recording", write_json_text(StartRecordingPayload{
                              .session_id = sid,
                              .command = command_mode,
                              .follow_up = command_mode && hooks_.follow_up_armed(),
                              .translate_to = translate_to,
                          }));
  emit_session_event("stream-reset", sid);
  devices_.cues.play_sound_cue("start");

  {
    std::lock_guard segments_lock(segments_mutex_);
    segments_[sid] = {};
    while (segments_.size() > kKeptSegmentLists) segments_.erase(segments_.begin());
  }

  timing_.mark_dictation_stage(sid, "capture_thread_spawned");
  CaptureRequest request{
      .session = this,
      .session_id = sid,
      .local = local,
      .on_device_lost =
          [this, sid] { spawn_worker("input-loss", [this, sid] { handle_input_lost(sid); }); },
  };
  std::unique_ptr<CaptureHandle> replaced = std::move(capture_);
  capture_ = hooks_.start_capture(std::move(request));
  return replaced;
}

void DictationSession::handle_hotkey_press(HotkeyRole role) {
  if (uint64_t lost_at = input_lost_at_ms_.load(); lost_at != 0) {
    int64_t now = signed_unix_ms(core_.clock());
    if (now < 0) return;
    // A clock that went backwards counts as no time passed.
    uint64_t now_ms = static_cast<uint64_t>(now);
    uint64_t elapsed = now_ms > lost_at ? now_ms - lost_at : 0;
    if (elapsed < kMicrophoneLossGuardMs) return;
  }

  bool local = hooks_.offline_dictation_active();
  if (local) {
    if (role == HotkeyRole::kTranslate && !hooks_.load_translation_target()) {
      notice(kNoTranslationTargetNotice);
      return;
    }
    if (!hooks_.offline_is_ready()) {
      notice(kLocalNotReadyNotice);
      return;
    }
  }

  log_info("", "Hotkey pressed! kind=" + std::string(hotkeys::hotkey_role_variant(role)));
  dictation_mic_active_ = true;
  uint64_t epoch = advance_reset_epoch();
  log_info("HotkeySelfHeal", "RESET_EPOCH bumped to " + std::to_string(epoch) +
                                 " (prior in-flight work, if any, is now cancelled)");

  auto read_flag = [this](std::string_view key) {
    Result<std::shared_ptr<shell::SettingsStore>> store = shell_.open_store(kSettingsFileName);
    return app::read_bool_setting(store ? store->get() : nullptr, key).value_or(false);
  };

  bool wants_selection = false;
  switch (role) {
    case HotkeyRole::kCommand:
      wants_selection = local || !hooks_.follow_up_armed();
      break;
    case HotkeyRole::kDictation:
      wants_selection = read_flag("dictationPromotesWithSelection");
      break;
    case HotkeyRole::kTranslate:
      break;
  }
  std::optional<CapturedSelection> selection;
  if (wants_selection) selection = hooks_.capture_selection();
  bool command_mode = role == HotkeyRole::kCommand || (role == HotkeyRole::kDictation && selection);

  if (local && command_mode) {
    hooks_.clear_follow_up();
    if (!selection) {
      notice(kSelectTextFirstNotice);
      return;
    }
    if (app::is_blank(selection->text)) {
      if (selection->snapshot) hooks_.write_clipboard_snapshot(*selection->snapshot);
      notice(kSelectTextFirstNotice);
      return;
    }
  }
  if (command_mode) {
    std::string size =
        selection ? std::to_string(selection->text.size()) + " chars" : std::string("<none>");
    app::emit_dev_log(shell_, "[CommandMode] Hotkey pressed (role=" +
                                  std::string(hotkeys::hotkey_role_variant(role)) +
                                  ", selection=" + size + ")");
  }

  // Asked before the session lock, since they query the window system and the settings file;
  // a press given up below only wastes the answers.
  std::string app_name = hooks_.foreground_app_name();
  bool mute_music = read_flag("muteMusic");

  std::unique_ptr<CaptureHandle> replaced_capture;
  {
    std::lock_guard lock(session_mutex_);
    bool mode_changed =
        hooks_.offline_dictation_active() != local || (local && !hooks_.offline_is_ready());
    if (!mode_changed && !recording_) {
      replaced_capture = begin_session(role, local, command_mode, mute_music, app_name,
                                       std::exchange(selection, std::nullopt));
    }
  }
  // A press given up as busy or because the mode changed gives the clipboard back, outside the
  // session lock since the clipboard may keep us waiting.
  if (selection && selection->snapshot) hooks_.write_clipboard_snapshot(*selection->snapshot);
  if (replaced_capture) replaced_capture->stop();
}

void DictationSession::on_hotkey_released() {
  log_info("", "Hotkey released!");
  input_lost_at_ms_ = 0;
  handle_hotkey_release(false, 0);
}

std::optional<AudioSink> DictationSession::take_audio_sink() {
  std::lock_guard lock(sink_mutex_);
  std::optional<AudioSink> sink = std::move(audio_sink_);
  audio_sink_.reset();
  return sink;
}

void DictationSession::handle_hotkey_release(bool only_if_session, uint64_t session_id) {
  dictation_mic_active_ = false;
  std::unique_ptr<CaptureHandle> capture;
  {
    std::lock_guard lock(session_mutex_);
    if (!recording_ || (only_if_session && session_id != session_id_)) return;
    uint64_t sid = session_id_;
    bool local = is_local_session(sid);
    recording_ = false;
    timing_.mark_dictation_stage(sid, "release_received");
    resume_paused_media();
    mark_release_time(sid);
    take_audio_sink();  // dropping the sender closes the engine's channel

    emit_session_event("stop-and-process", sid);
    emit_session_event("stream-reset", sid);
    devices_.cues.play_sound_cue("stop");
    FinishingJob job{.session_id = sid, .epoch = reset_epoch_.load(), .local = local};
    spawn_worker("finishing", [this, job] { hooks_.finalize_and_paste(job); });
    capture = std::move(capture_);
  }
  if (capture) capture->stop();
}

void DictationSession::handle_input_lost(uint64_t session_id) {
  {
    std::lock_guard lock(session_mutex_);
    if (session_id_ != session_id || !recording_) return;
  }
  input_lost_session_ = session_id;
  int64_t now = signed_unix_ms(core_.clock());
  input_lost_at_ms_ = now <= 0 ? 1 : static_cast<uint64_t>(now);
  timing_.set_dictation_timing_field(session_id, "input_lost", "device_unavailable");
  notice(kMicrophoneDisconnectedNotice);
  app::emit_dev_log(
      shell_, "[Audio] Input lost during session " + std::to_string(session_id) + "; releasing.");
  handle_hotkey_release(true, session_id);
}

void DictationSession::cancel_active_dictation() {
  uint64_t sid = session_id_;
  if (!is_local_session(sid)) return;
  std::unique_ptr<CaptureHandle> capture;
  {
    std::lock_guard lock(session_mutex_);
    // A press between the check above and the lock made a newer session; that one is not ours
    // to end.
    if (!recording_ || session_id_ != sid) return;
    recording_ = false;
    take_audio_sink();
    resume_paused_media();
    end_stream_ready_tracking(sid);
    emit_session_event("stream-reset", sid);
    emit_session_event("paste-complete", sid);
    capture = std::move(capture_);
  }
  // No pipeline will take the text of a cancelled session.
  take_transcript_segments(sid);
  if (capture) capture->stop();
}

void DictationSession::handle_system_wake() {
  log_info("Wake", std::string(kWakeSource) + " resumed from system sleep.");
  dictation_mic_active_ = false;
  std::optional<uint64_t> abandoned;
  std::unique_ptr<CaptureHandle> capture;
  {
    std::lock_guard lock(session_mutex_);
    if (recording_) abandoned = session_id_.load();
    recording_ = false;
    capture = std::move(capture_);
  }
  take_audio_sink();
  if (capture) capture->stop();
  hooks_.reset_modifier_tracking();
  session_is_command_ = false;
  session_is_translate_ = false;
  resume_paused_media();
  hooks_.panic_reset_overlay();
  if (abandoned) {
    uint64_t sid = *abandoned;
    raise_finalized_session(sid);
    end_stream_ready_tracking(sid);
    timing_.set_dictation_timing_field(sid, "outcome", "abandoned_on_wake");
    finish_dictation_timing(sid);
    take_transcript_segments(sid);
    take_session_inputs(sid);
    log_info("Wake", "Cancelled abandoned recording session " + std::to_string(sid) + ".");
  }
  hooks_.reset_visualizer_interaction();
  shell_.post_to_ui([this] { hooks_.rebuild_visualizer_window(); });
  JsonWriter payload;
  payload.begin_object();
  payload.field("source", kWakeSource);
  payload.end_object();
  emit("system-did-wake", payload.take_text());
}

bool DictationSession::is_dictation_recording() const {
  std::lock_guard lock(session_mutex_);
  return recording_;
}

void DictationSession::raise_finalized_session(uint64_t session_id) {
  uint64_t seen = finalized_session_.load();
  while (seen < session_id && !finalized_session_.compare_exchange_weak(seen, session_id)) {
  }
}

bool DictationSession::is_local_session(uint64_t session_id) const {
  return session_id != 0 && offline_session_id_.load() == session_id;
}

SessionInputs DictationSession::take_session_inputs(uint64_t session_id) {
  std::lock_guard lock(pending_mutex_);
  auto it = session_inputs_.find(session_id);
  if (it == session_inputs_.end()) return {};
  SessionInputs out = std::move(it->second);
  session_inputs_.erase(it);
  return out;
}

bool DictationSession::install_audio_sink(AudioSink sink) {
  std::optional<AudioSink> dropped;  // senders are dropped after the locks
  {
    std::lock_guard lock(session_mutex_);
    if (session_id_ != sink.session_id || !recording_) {
      dropped = std::move(sink);
    } else {
      std::lock_guard sink_lock(sink_mutex_);
      dropped = std::move(audio_sink_);
      audio_sink_ = std::move(sink);
      return true;
    }
  }
  return false;
}

bool DictationSession::session_still_recording(uint64_t session_id) const {
  std::lock_guard lock(session_mutex_);
  return recording_ && session_id_ == session_id;
}

bool DictationSession::send_audio_block(uint64_t session_id, PcmBlock block) {
  std::lock_guard lock(sink_mutex_);
  if (!audio_sink_ || audio_sink_->session_id != session_id) return false;
  return audio_sink_->sender.send(std::move(block));
}

void DictationSession::push_transcript_segment(uint64_t session_id, std::string text) {
  std::lock_guard lock(segments_mutex_);
  auto it = segments_.find(session_id);
  if (it != segments_.end()) it->second.push_back(std::move(text));
}

std::vector<std::string> DictationSession::transcript_segments(uint64_t session_id) const {
  std::lock_guard lock(segments_mutex_);
  auto it = segments_.find(session_id);
  return it == segments_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> DictationSession::take_transcript_segments(uint64_t session_id) {
  std::lock_guard lock(segments_mutex_);
  auto it = segments_.find(session_id);
  if (it == segments_.end()) return {};
  std::vector<std::string> out = std::move(it->second);
  segments_.erase(it);
  return out;
}

void DictationSession::clear_session_caches() {
  std::lock_guard lock(recovery_mutex_);
  recovery_.text.reset();
}

void DictationSession::mark_stream_ready(uint64_t session_id) {
  uint64_t now = dictation_timing::unix_ms(core_.clock());
  std::lock_guard lock(tracker_mutex_);
  if (tracker_ && tracker_->session_id == session_id && !tracker_->stream_ready_at_ms) {
    tracker_->stream_ready_at_ms = now;
  }
}

void DictationSession::mark_release_time(uint64_t session_id) {
  uint64_t now = dictation_timing::unix_ms(core_.clock());
  std::lock_guard lock(tracker_mutex_);
  if (tracker_ && tracker_->session_id == session_id) tracker_->released_at_ms = now;
}

void DictationSession::end_stream_ready_tracking(uint64_t session_id) {
  std::lock_guard lock(tracker_mutex_);
  if (tracker_ && tracker_->session_id == session_id) tracker_.reset();
}

void DictationSession::resume_paused_media() {
  std::lock_guard lock(paused_media_mutex_);
  std::optional<PausedMediaSession> paused = std::move(paused_media_);
  paused_media_.reset();
  // Resumed under the slot's lock so that a press pausing anew waits until this is done.
  if (paused) resume_media_session(std::move(*paused));
}

void DictationSession::resume_media_after_mute_off() {
  std::lock_guard lock(paused_media_mutex_);
  std::optional<PausedMediaSession> paused = std::move(paused_media_);
  paused_media_.reset();
  if (!paused) return;
  log_info("Music", "muteMusic disabled; resuming " + debug_form(*paused));
  resume_media_session(std::move(*paused));
}

void DictationSession::save_speech_recovery(uint64_t session_id, const std::string& message,
                                            const std::string& action, const std::string& text,
                                            const std::string& mode, const std::string& reason) {
  if (session_id != session_id_) return;
  std::string trimmed(trim(text));
  if (trimmed.empty()) {
    notice(message);
    return;
  }
  hooks_.record_recent_dictation(RecentDictation{
      .session_id = session_id,
      .mode = mode,
      .text = trimmed,
      .app_name = hooks_.session_app_name(session_id),
      .pasted = false,
      .reason = reason,
  });
  {
    std::lock_guard lock(recovery_mutex_);
    recovery_ = SpeechRecovery{session_id, std::move(trimmed)};
  }
  hooks_.show_visualizer_for_notice();
  emit("speech-recovery", write_json_text(bridge::SpeechRecoveryNotice{
                              .session_id = session_id, .message = message, .action = action}));
}

Result<void> DictationSession::copy_speech_recovery(uint64_t session_id) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(recovery_mutex_);
    if (recovery_.text && recovery_.session_id == session_id) text = recovery_.text;
  }
  if (!text) return make_error(std::string(kRecoveryGoneError));
  return hooks_.write_clipboard_text(*text);
}

std::optional<bridge::SessionStats> DictationSession::take_session_stats(
    uint64_t session_id, std::string_view final_text) {
  uint64_t words = split_whitespace(final_text).size();
  std::optional<StreamReadyTracker> tracker;
  {
    std::lock_guard lock(tracker_mutex_);
    tracker = std::move(tracker_);
    tracker_.reset();
  }
  if (!tracker || tracker->session_id != session_id || words == 0) return std::nullopt;
  uint64_t ts = tracker->released_at_ms.value_or(dictation_timing::unix_ms(core_.clock()));
  uint64_t start = tracker->stream_ready_at_ms.value_or(tracker->started_at_ms);
  return bridge::SessionStats{
      .session_id = session_id,
      .ts = ts,
      .words = words,
      .duration_ms = ts >= start ? ts - start : 0,
      .app_name = tracker->app_name,
  };
}

void DictationSession::emit_session_stats(const bridge::SessionStats& stats) {
  emit("usage-session-complete", write_json_text(stats));
}

void register_dictation_commands(bridge::CommandRegistry& registry, DictationSessionAccess access) {
  registry.add("copy_speech_recovery",
               [access](bridge::CommandContext&, uint64_t session_id) -> Result<void> {
                 return access([session_id](DictationSession& session) {
                   return session.copy_speech_recovery(session_id);
                 });
               });
  registry.add("record_dictation_mark",
               [access](bridge::CommandContext&, std::string name) -> Result<void> {
                 return access([&name](DictationSession& session) -> Result<void> {
                   dictation_timing::TimingTable& timing = session.timing();
                   timing.add_ui_dictation_mark(timing.current_timing_session(), name);
                   return {};
                 });
               });
}

void register_dictation_commands(bridge::CommandRegistry& registry, DictationSession& session) {
  register_dictation_commands(
      registry, [&session](const std::function<Result<void>(DictationSession&)>& step) {
        return step(session);
      });
}

}  // namespace sondrel::dictation
