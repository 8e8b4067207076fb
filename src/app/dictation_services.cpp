#include "app/dictation_services.hpp"

#include <mutex>
#include <shared_mutex>

#include "app/offline_services.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "command_mode/follow_up.hpp"
#include "command_mode/selection_capture.hpp"
#include "dictation/capture_thread.hpp"
#include "dictation/cloud_dictation.hpp"
#include "dictation/sound_cues.hpp"
#include "dictation_style/language.hpp"
#include "offline/engine.hpp"
#include "offline/offline_dictation.hpp"
#include "realtime_speech/finalization.hpp"

namespace sondrel::app {

// The overlay's repair as the session's overlay-window neighbour; an empty step does nothing.
class RepairedOverlay final : public dictation::OverlayWindow {
 public:
  RepairedOverlay(shell::Shell& shell, OverlayRepair repair)
      : shell_(shell), repair_(std::move(repair)) {}
  void reset_interaction() override {
    if (repair_.reset_interaction) repair_.reset_interaction(shell_);
  }
  void rebuild_window() override {
    if (repair_.rebuild_window) repair_.rebuild_window(shell_);
  }

 private:
  shell::Shell& shell_;
  const OverlayRepair repair_;
};

// The translate hotkey's target as the settings store holds it, read at each press.
class SettingsTranslationLanguages final : public dictation::TranslationLanguages {
 public:
  explicit SettingsTranslationLanguages(shell::Shell& shell) : shell_(shell) {}
  std::optional<dictation::TranslationTarget> load_translation_target() override {
    Result<std::shared_ptr<shell::SettingsStore>> store = shell_.open_store(kSettingsFileName);
    std::optional<std::string> code =
        dictation_style::load_translation_target(store ? store->get() : nullptr);
    if (!code) return std::nullopt;
    std::optional<std::string_view> name = dictation_style::translation_language_name(*code);
    return dictation::TranslationTarget{.code = *code,
                                        .english_name = std::string(name.value_or(""))};
  }

 private:
  shell::Shell& shell_;
};

// Command mode as the session's neighbour: the selection capture on the platform's clipboard and
// keys, and the process's follow-up slot.
class FollowUpCommandMode final : public dictation::CommandMode {
 public:
  FollowUpCommandMode(command_mode::FollowUpSlot& slot,
                      command_mode::SelectionCaptureServices capture)
      : slot_(slot), capture_(capture) {}
  std::optional<dictation::CapturedSelection> capture_selection() override {
    return command_mode::capture_selection(capture_);
  }
  bool follow_up_armed() override { return slot_.armed(); }
  void clear_follow_up() override { command_mode::clear_follow_up(slot_); }

 private:
  command_mode::FollowUpSlot& slot_;
  const command_mode::SelectionCaptureServices capture_;
};

// The running session as the local dictation sessions reach it. A session task may outlive the
// dictation road at the end of a run, so the link is shared and answers plain defaults once the
// road has detached it.
class SessionDictationLink final : public offline::DictationLink {
 public:
  void attach(dictation::DictationSession* session) {
    std::unique_lock lock(mutex_);
    session_ = session;
  }
  uint64_t reset_epoch() override {
    std::shared_lock lock(mutex_);
    return session_ ? session_->reset_epoch() : 0;
  }
  uint64_t current_session_id() override {
    std::shared_lock lock(mutex_);
    return session_ ? session_->session_id() : 0;
  }
  Flags session_flags(uint64_t session_id) override {
    std::shared_lock lock(mutex_);
    if (!session_) return {};
    dictation::SessionInputs inputs = session_->session_flags(session_id);
    return {.command = inputs.command, .translate = inputs.translate};
  }
  void push_transcript_segment(uint64_t session_id, std::string text) override {
    std::shared_lock lock(mutex_);
    if (session_) session_->push_transcript_segment(session_id, std::move(text));
  }
  void raise_finalized_session(uint64_t session_id) override {
    std::shared_lock lock(mutex_);
    if (session_) session_->raise_finalized_session(session_id);
  }

 private:
  std::shared_mutex mutex_;
  dictation::DictationSession* session_ = nullptr;  // guarded by mutex_
};

// Members are destroyed in reverse: the session (which waits for its finishing threads) goes
// before the neighbours, the pipeline, the history and the paste worker it uses.
struct DictationServices::Live {
  Live(Core& core, shell::Shell& shell, HotkeyServices& hotkeys, const DictationPlatform& platform,
       const OverlayRepair& repair)
      : cues(core.sound_effects, platform.sound_player),
        paste({.clipboard = &platform.clipboard,
               .key_injector = &platform.key_injector,
               .foreground_window = &platform.foreground_window,
               .shell = &shell,
               .clock = &core.clock(),
               .mark_dictation_stage = [this](std::string_view stage) { mark_stage(stage); }}),
        history(dictation::recent_history_app(core, shell, platform.clipboard)),
        stand_ins(shell, platform.clipboard),
        offline(*core.offline, shell),
        hotkey_neighbours(hotkeys, platform.foreground_window),
        overlay(shell, repair),
        languages(shell),
        command_mode(core.follow_up, {.clipboard = platform.clipboard,
                                      .key_injector = platform.key_injector,
                                      .foreground_window = platform.foreground_window,
                                      .terminal_selection = platform.terminal_selection,
                                      .clock = core.clock()}) {
    dictation::DictationNeighbours neighbours(stand_ins);
    neighbours.offline_engine = &offline;
    neighbours.notices = &offline;
    hotkey_neighbours.plug_into(neighbours);
    neighbours.overlay_window = &overlay;
    neighbours.languages = &languages;
    neighbours.command_mode = &command_mode;
    pipeline.emplace(
        shell, core.clock(),
        dictation::cloud_finishing_services(
            core, shell, paste, platform.foreground_window, cues, history,
            [&shell] {
              return static_cast<uint64_t>(realtime_speech::asr_finalize_timeout_ms(shell));
            },
            [this](uint64_t session_id) { return hotkey_neighbours.session_app_name(session_id); },
            [this] { return hotkey_neighbours.foreground_app_name(); }));
    finishing.emplace(*pipeline, history);
    neighbours.finishing = &*finishing;

    // The speech address is read at each press, so that it is the one setup loaded from
    // ".env.local"; the capture reaches the session only once it exists.
    dictation::CaptureStarter start_capture = dictation::make_microphone_capture_starter({
        .shell = shell,
        .host = platform.audio_host,
        .start_engine = dictation::make_engine_starter(
            [this, &core, &shell](UnboundedChannel<dictation::PcmBlock>::Receiver audio,
                                  uint32_t rate, uint16_t channels, uint64_t session_id) {
              dictation::realtime_cloud_dictation_runner(dictation::make_speech_context(
                  core, shell, *session))(std::move(audio), rate, channels, session_id);
            },
            [this, &core, &shell](uint32_t rate, uint16_t channels, uint64_t session_id) {
              return offline::spawn_offline_dictation({*core.offline, shell, local_link}, rate,
                                                      channels, session_id);
            }),
        .level_meter =
            [&hotkeys](const dictation::LevelBlock& block) {
              return hotkeys.visualizer_frame(block);
            },
        .reset_visualizer = [this] { hotkey_neighbours.reset_visualizer(); },
    });
    neighbours.start_capture = std::move(start_capture);
    session = std::make_unique<dictation::DictationSession>(
        core, shell, dictation::DictationDevices{platform.media_sessions, cues},
        std::move(neighbours));
    pipeline->attach(*session);
    local_link->attach(session.get());
    connect_dictation_session(hotkeys, *session, shell,
                              [&core] { command_mode::clear_follow_up(core.follow_up); });
  }

  // Local session tasks still running from here on reach no session.
  ~Live() { local_link->attach(nullptr); }

  // The paste worker marks the clipboard write on the dictation being finished.
  void mark_stage(std::string_view stage) {
    if (session == nullptr) return;
    dictation_timing::TimingTable& timing = session->timing();
    timing.mark_dictation_stage(timing.current_timing_session(), stage);
  }

  dictation::CuePlayer cues;
  dictation::PasteWorker paste;
  recent_history::RecentHistory history;
  dictation::StandInNeighbours stand_ins;
  OfflineDictationNeighbour offline;
  HotkeyNeighbours hotkey_neighbours;
  RepairedOverlay overlay;
  SettingsTranslationLanguages languages;
  FollowUpCommandMode command_mode;
  std::optional<dictation::FinishingPipeline> pipeline;
  std::optional<dictation::PipelineFinishing> finishing;
  std::unique_ptr<dictation::DictationSession> session;
  std::shared_ptr<SessionDictationLink> local_link = std::make_shared<SessionDictationLink>();
};

DictationServices::DictationServices(Core& core, HotkeyServices& hotkeys,
                                     DictationPlatform platform)
    : core_(core), hotkeys_(hotkeys), platform_(platform) {}

DictationServices::~DictationServices() { detach(); }

void DictationServices::attach(shell::Shell& shell) {
  if (attached_once_) {
    log_failure("Dictation", "the dictation services are built once per run");
    return;
  }
  attached_once_ = true;
  auto live = std::make_unique<Live>(core_, shell, hotkeys_, platform_, overlay_repair_);
  // The commands stay in the registry after detach, so they reach the session and the history
  // only through the lock that detach takes, and refuse once they are gone.
  dictation::register_dictation_commands(
      core_.commands,
      [this](const std::function<Result<void>(dictation::DictationSession&)>& step) {
        std::shared_lock lock(live_mutex_);
        if (!live_) return Result<void>(make_error("Dictation is not running"));
        return step(*live_->session);
      });
  recent_history::register_recent_history_commands(
      core_.commands,
      [this](const std::function<Result<void>(recent_history::RecentHistory&)>& step) {
        std::shared_lock lock(live_mutex_);
        if (!live_) return Result<void>(make_error("Recent history is not available"));
        return step(live_->history);
      });
  std::unique_lock lock(live_mutex_);
  live_ = std::move(live);
}

void DictationServices::detach() {
  std::unique_ptr<Live> live;
  {
    std::unique_lock lock(live_mutex_);
    live = std::move(live_);
  }
  if (!live) return;
  hotkeys_.set_panic_reset({});
  live.reset();
}

bool DictationServices::is_dictation_recording() {
  std::shared_lock lock(live_mutex_);
  return live_ && live_->session && live_->session->is_dictation_recording();
}

uint64_t DictationServices::finishing_session() {
  std::shared_lock lock(live_mutex_);
  return live_ && live_->pipeline ? live_->pipeline->finishing_session() : 0;
}

dictation::DictationSession* DictationServices::session() {
  std::shared_lock lock(live_mutex_);
  return live_ ? live_->session.get() : nullptr;
}

recent_history::RecentHistory* DictationServices::history() {
  std::shared_lock lock(live_mutex_);
  return live_ ? &live_->history : nullptr;
}

void DictationServices::handle_hotkey_press(HotkeyRole role) {
  std::shared_lock lock(live_mutex_);
  if (live_) live_->session->handle_hotkey_press(role);
}

void DictationServices::on_hotkey_released() {
  std::shared_lock lock(live_mutex_);
  if (live_) live_->session->on_hotkey_released();
}

void DictationServices::handle_system_wake() {
  std::shared_lock lock(live_mutex_);
  if (live_) live_->session->handle_system_wake();
}

void DictationServices::resume_paused_media() {
  std::shared_lock lock(live_mutex_);
  if (live_) live_->session->resume_media_after_mute_off();
}

void DictationServices::prune_recent_history() {
  std::shared_lock lock(live_mutex_);
  if (live_) live_->history.prune_recent_history();
}

void DictationServices::recent_clear() {
  std::shared_lock lock(live_mutex_);
  if (live_) live_->history.recent_clear();
}

offline::NewestDictation DictationServices::newest_dictation() {
  std::shared_lock lock(live_mutex_);
  if (!live_) return {};
  dictation::DictationSession& session = *live_->session;
  const uint64_t sid = session.session_id();
  return {.session_id = sid,
          .local = session.is_local_session(sid),
          .recording = session.is_dictation_recording(),
          .finishing = sid != 0 && live_->pipeline->finishing_session() == sid,
          .transcribing = sid != 0 && session.finalized_session() < sid};
}

void DictationServices::advance_reset_epoch() {
  std::shared_lock lock(live_mutex_);
  if (live_) live_->session->advance_reset_epoch();
}

void DictationServices::cancel_active_dictation() {
  std::shared_lock lock(live_mutex_);
  if (live_) live_->session->cancel_active_dictation();
}

void DictationServices::clear_session_caches() {
  std::shared_lock lock(live_mutex_);
  if (live_) live_->session->clear_session_caches();
}

}  // namespace sondrel::app
