#include "dictation/dictation_session.hpp"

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

DictationSession::DictationSession(Core& core, shell::Shell& shell, DictationDevices devices,
                                   DictationNeighbours neighbours)
    : core_(core),
      shell_(shell),
      devices_(devices),
      neighbours_(std::move(neighbours)),
      timing_(core.clock()),
      sequence_("dictation", core.clock()) {}

DictationSession::~DictationSession() {
  sequence_.stop();
  // The sequence has stopped: its state is ours now.
  if (std::unique_ptr<CaptureHandle> capture = std::move(capture_)) capture->stop();
  finishing_threads_.stop();
}

void DictationSession::emit(std::string_view event, std::string payload) {
  (void)shell_.emit(event, std::move(payload));
}

void DictationSession::emit_session_event(std::string_view event, uint64_t session_id) {
  emit(event, write_json_text(SessionIdPayload{session_id}));
}

void DictationSession::notice(std::string_view message) {
  neighbours_.notices->emit_offline_notice(std::string(message));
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
  // Posted, never awaited: the UI thread may itself be waiting for the sequence.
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
  sequence_.check_current();
  clear_session_caches();
  uint64_t sid = 0;
  {
    std::lock_guard lock(state_mutex_);
    sid = session_id_.fetch_add(1) + 1;
    if (local) offline_session_id_ = sid;
    recording_ = true;
  }

  start_dictation_timing(sid);
  timing_.set_dictation_timing_field(sid, "mode", app::hotkey_role_name(role));
  timing_.set_dictation_timing_field(sid, "command_mode", command_mode ? "true" : "false");
  neighbours_.hotkey_state->reset_visualizer();
  neighbours_.session_apps->set_session_app_name(sid, app_name);
  {
    std::lock_guard tracker_lock(tracker_mutex_);
    tracker_ = StreamReadyTracker{.session_id = sid,
                                  .started_at_ms = dictation_timing::unix_ms(core_.clock()),
                                  .app_name = app_name};
  }
  log_info("Hotkey", "Recording armed for session " + std::to_string(sid));

  // Paused on the sequence before the release can run, so that a fast release always finds the
  // session to resume; the media backend gives up on a player that does not answer within
  // 500 ms.
  if (mute_music) {
    if (std::optional<PausedMediaSession> paused = pause_media_session(devices_.media_sessions)) {
      paused_media_ = std::move(*paused);
    }
  }

  session_is_command_ = command_mode;
  session_is_translate_ = role == HotkeyRole::kTranslate;
  keep_session_inputs(sid, role, command_mode, std::move(selection));
  if (command_mode) app::emit_dev_log(shell_, "[CommandMode] Recording instruction...");

  show_overlay(sid);
  announce_session(sid, command_mode);

  {
    std::lock_guard segments_lock(segments_mutex_);
    segments_[sid] = {};
    while (segments_.size() > kKeptSegmentLists) segments_.erase(segments_.begin());
  }
  return start_session_capture(sid, local);
}

void DictationSession::keep_session_inputs(uint64_t sid, HotkeyRole role, bool command_mode,
                                           std::optional<CapturedSelection> selection) {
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

void DictationSession::announce_session(uint64_t sid, bool command_mode) {
  std::optional<std::string> translate_to;
  if (session_is_translate_) {
    if (std::optional<TranslationTarget> target =
            neighbours_.languages->load_translation_target()) {
      translate_to = target->english_name;
    }
  }
  emit("start-recording",
       write_json_text(StartRecordingPayload{
           .session_id = sid,
           .command = command_mode,
           .follow_up = command_mode && neighbours_.command_mode->follow_up_armed(),
           .translate_to = translate_to,
       }));
  emit_session_event("stream-reset", sid);
  devices_.cues.play_sound_cue("start");
}

std::unique_ptr<CaptureHandle> DictationSession::start_session_capture(uint64_t sid, bool local) {
  timing_.mark_dictation_stage(sid, "capture_thread_spawned");
  CaptureRequest request{
      .session = this,
      .session_id = sid,
      .local = local,
      .on_device_lost = [this, sid] { sequence_.post([this, sid] { input_lost(sid); }); },
  };
  std::unique_ptr<CaptureHandle> replaced = std::move(capture_);
  capture_ = neighbours_.start_capture(std::move(request));
  return replaced;
}

void DictationSession::handle_hotkey_press(HotkeyRole role) {
  sequence_.run_and_wait([this, role] { press(role); });
}

bool microphone_loss_holds_press(uint64_t lost_at_ms, int64_t now_ms) {
  if (lost_at_ms == 0) return false;
  if (now_ms < 0) return true;
  uint64_t now = static_cast<uint64_t>(now_ms);
  uint64_t elapsed = now > lost_at_ms ? now - lost_at_ms : 0;
  return elapsed < kMicrophoneLossGuardMs;
}

SelectionNeed selection_need(HotkeyRole role, bool local) {
  switch (role) {
    case HotkeyRole::kCommand:
      return local ? SelectionNeed::kAlways : SelectionNeed::kUnlessFollowUp;
    case HotkeyRole::kDictation:
      return SelectionNeed::kIfPromoting;
    case HotkeyRole::kTranslate:
      break;
  }
  return SelectionNeed::kNone;
}

bool press_is_command(HotkeyRole role, bool has_selection) {
  return role == HotkeyRole::kCommand || (role == HotkeyRole::kDictation && has_selection);
}

LocalCommandCheck check_local_command(bool local, bool command_mode,
                                      const std::optional<CapturedSelection>& selection) {
  if (!local || !command_mode) return LocalCommandCheck::kGoOn;
  if (!selection) return LocalCommandCheck::kSelectTextFirst;
  if (app::is_blank(selection->text)) return LocalCommandCheck::kSelectTextFirstRestoring;
  return LocalCommandCheck::kGoOn;
}

bool DictationSession::read_flag_setting(std::string_view key) {
  Result<std::shared_ptr<shell::SettingsStore>> store = shell_.open_store(kSettingsFileName);
  return app::read_bool_setting(store ? store->get() : nullptr, key).value_or(false);
}

std::optional<bool> DictationSession::pass_press_guards(HotkeyRole role) {
  if (uint64_t lost_at = input_lost_at_ms_.load(); lost_at != 0) {
    if (microphone_loss_holds_press(lost_at, signed_unix_ms(core_.clock()))) return std::nullopt;
  }
  bool local = neighbours_.offline_engine->dictation_active();
  if (local) {
    if (role == HotkeyRole::kTranslate && !neighbours_.languages->load_translation_target()) {
      notice(kNoTranslationTargetNotice);
      return std::nullopt;
    }
    if (!neighbours_.offline_engine->is_ready()) {
      notice(kLocalNotReadyNotice);
      return std::nullopt;
    }
  }
  return local;
}

std::optional<CapturedSelection> DictationSession::read_selection(HotkeyRole role, bool local) {
  bool wants = false;
  switch (selection_need(role, local)) {
    case SelectionNeed::kNone:
      break;
    case SelectionNeed::kAlways:
      wants = true;
      break;
    case SelectionNeed::kUnlessFollowUp:
      wants = !neighbours_.command_mode->follow_up_armed();
      break;
    case SelectionNeed::kIfPromoting:
      wants = read_flag_setting("dictationPromotesWithSelection");
      break;
  }
  if (!wants) return std::nullopt;
  return neighbours_.command_mode->capture_selection();
}

void DictationSession::press(HotkeyRole role) {
  std::optional<bool> passed = pass_press_guards(role);
  if (!passed) return;
  const bool local = *passed;

  log_info("", "Hotkey pressed! kind=" + std::string(hotkeys::hotkey_role_variant(role)));
  dictation_mic_active_ = true;
  uint64_t epoch = advance_reset_epoch();
  log_info("HotkeySelfHeal", "RESET_EPOCH bumped to " + std::to_string(epoch) +
                                 " (prior in-flight work, if any, is now cancelled)");

  std::optional<CapturedSelection> selection = read_selection(role, local);
  bool command_mode = press_is_command(role, selection.has_value());

  if (local && command_mode) neighbours_.command_mode->clear_follow_up();
  switch (check_local_command(local, command_mode, selection)) {
    case LocalCommandCheck::kGoOn:
      break;
    case LocalCommandCheck::kSelectTextFirstRestoring:
      if (selection->snapshot) neighbours_.clipboard->write_snapshot(*selection->snapshot);
      notice(kSelectTextFirstNotice);
      return;
    case LocalCommandCheck::kSelectTextFirst:
      notice(kSelectTextFirstNotice);
      return;
  }
  if (command_mode) {
    std::string size =
        selection ? std::to_string(selection->text.size()) + " chars" : std::string("<none>");
    app::emit_dev_log(shell_, "[CommandMode] Hotkey pressed (role=" +
                                  std::string(hotkeys::hotkey_role_variant(role)) +
                                  ", selection=" + size + ")");
  }

  // Asked before the last checks, since they query the window system and the settings file;
  // a press given up below only wastes the answers.
  std::string app_name = neighbours_.session_apps->foreground_app_name();
  bool mute_music = read_flag_setting("muteMusic");

  std::unique_ptr<CaptureHandle> replaced_capture;
  bool mode_changed = neighbours_.offline_engine->dictation_active() != local ||
                      (local && !neighbours_.offline_engine->is_ready());
  if (!mode_changed && !recording_) {
    replaced_capture = begin_session(role, local, command_mode, mute_music, app_name,
                                     std::exchange(selection, std::nullopt));
  }
  // A press given up as busy or because the mode changed gives the clipboard back.
  if (selection && selection->snapshot) neighbours_.clipboard->write_snapshot(*selection->snapshot);
  if (replaced_capture) replaced_capture->stop();
}

void DictationSession::on_hotkey_released() {
  sequence_.run_and_wait([this] {
    log_info("", "Hotkey released!");
    input_lost_at_ms_ = 0;
    release(false, 0);
  });
}

std::optional<AudioSink> DictationSession::take_audio_sink() {
  std::lock_guard lock(sink_mutex_);
  std::optional<AudioSink> sink = std::move(audio_sink_);
  audio_sink_.reset();
  return sink;
}

std::optional<AudioSink> DictationSession::end_recording() {
  sequence_.check_current();
  std::lock_guard lock(state_mutex_);
  recording_ = false;
  return take_audio_sink();
}

void DictationSession::handle_hotkey_release(bool only_if_session, uint64_t session_id) {
  sequence_.run_and_wait(
      [this, only_if_session, session_id] { release(only_if_session, session_id); });
}

void DictationSession::release(bool only_if_session, uint64_t session_id) {
  dictation_mic_active_ = false;
  if (!recording_ || (only_if_session && session_id != session_id_)) return;
  uint64_t sid = session_id_;
  bool local = is_local_session(sid);
  // Dropping the sender closes the engine's channel.
  std::optional<AudioSink> sink = end_recording();
  timing_.mark_dictation_stage(sid, "release_received");
  resume_media();
  mark_release_time(sid);
  sink.reset();

  emit_session_event("stop-and-process", sid);
  emit_session_event("stream-reset", sid);
  devices_.cues.play_sound_cue("stop");
  FinishingJob job{.session_id = sid, .epoch = reset_epoch_.load(), .local = local};
  finishing_threads_.run([this, job] { neighbours_.finishing->finalize_and_paste(job); });
  if (std::unique_ptr<CaptureHandle> capture = std::move(capture_)) capture->stop();
}

void DictationSession::handle_input_lost(uint64_t session_id) {
  sequence_.run_and_wait([this, session_id] { input_lost(session_id); });
}

void DictationSession::input_lost(uint64_t session_id) {
  if (session_id_ != session_id || !recording_) return;
  input_lost_session_ = session_id;
  int64_t now = signed_unix_ms(core_.clock());
  input_lost_at_ms_ = now <= 0 ? 1 : static_cast<uint64_t>(now);
  timing_.set_dictation_timing_field(session_id, "input_lost", "device_unavailable");
  notice(kMicrophoneDisconnectedNotice);
  app::emit_dev_log(
      shell_, "[Audio] Input lost during session " + std::to_string(session_id) + "; releasing.");
  release(true, session_id);
}

void DictationSession::cancel_active_dictation() {
  sequence_.run_and_wait([this] { cancel(); });
}

void DictationSession::cancel() {
  uint64_t sid = session_id_;
  if (!is_local_session(sid) || !recording_) return;
  std::optional<AudioSink> sink = end_recording();
  sink.reset();
  resume_media();
  end_stream_ready_tracking(sid);
  emit_session_event("stream-reset", sid);
  emit_session_event("paste-complete", sid);
  // No pipeline will take the text of a cancelled session.
  take_transcript_segments(sid);
  if (std::unique_ptr<CaptureHandle> capture = std::move(capture_)) capture->stop();
}

void DictationSession::handle_system_wake() {
  sequence_.run_and_wait([this] { wake(); });
}

void DictationSession::wake() {
  log_info("Wake", std::string(kWakeSource) + " resumed from system sleep.");
  dictation_mic_active_ = false;
  std::optional<uint64_t> abandoned;
  if (recording_) abandoned = session_id_.load();
  std::optional<AudioSink> sink = end_recording();
  sink.reset();
  if (std::unique_ptr<CaptureHandle> capture = std::move(capture_)) capture->stop();
  neighbours_.hotkey_state->reset_modifier_tracking();
  session_is_command_ = false;
  session_is_translate_ = false;
  resume_media();
  neighbours_.hotkey_state->panic_reset_overlay();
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
  neighbours_.overlay_window->reset_interaction();
  shell_.post_to_ui([this] { neighbours_.overlay_window->rebuild_window(); });
  JsonWriter payload;
  payload.begin_object();
  payload.field("source", kWakeSource);
  payload.end_object();
  emit("system-did-wake", payload.take_text());
}

bool DictationSession::is_dictation_recording() const {
  std::lock_guard lock(state_mutex_);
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

SessionInputs DictationSession::session_flags(uint64_t session_id) const {
  std::lock_guard lock(pending_mutex_);
  auto it = session_inputs_.find(session_id);
  if (it == session_inputs_.end()) return {};
  return {.command = it->second.command, .translate = it->second.translate};
}

bool DictationSession::install_audio_sink(AudioSink sink) {
  std::optional<AudioSink> dropped;  // senders are dropped after the locks
  {
    std::lock_guard lock(state_mutex_);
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
  std::lock_guard lock(state_mutex_);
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
  sequence_.run_and_wait([this] { resume_media(); });
}

void DictationSession::resume_media() {
  sequence_.check_current();
  std::optional<PausedMediaSession> paused = std::move(paused_media_);
  paused_media_.reset();
  // Resumed on the sequence, so that a press pausing anew comes after it.
  if (paused) resume_media_session(std::move(*paused));
}

void DictationSession::resume_media_after_mute_off() {
  sequence_.post([this] {
    std::optional<PausedMediaSession> paused = std::move(paused_media_);
    paused_media_.reset();
    if (!paused) return;
    log_info("Music", "muteMusic disabled; resuming " + debug_form(*paused));
    resume_media_session(std::move(*paused));
  });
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
  neighbours_.finishing->record_recent_dictation(RecentDictation{
      .session_id = session_id,
      .mode = mode,
      .text = trimmed,
      .app_name = neighbours_.session_apps->session_app_name(session_id),
      .pasted = false,
      .reason = reason,
  });
  {
    std::lock_guard lock(recovery_mutex_);
    recovery_ = SpeechRecovery{session_id, std::move(trimmed)};
  }
  neighbours_.notices->show_visualizer_for_notice();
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
  return neighbours_.clipboard->write_text(*text);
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
