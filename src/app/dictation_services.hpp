#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>

#include "app/core.hpp"
#include "app/hotkey_services.hpp"
#include "dictation/dictation_session.hpp"
#include "dictation/finishing_pipeline.hpp"
#include "dictation/paste_worker.hpp"
#include "platform/audio_devices.hpp"
#include "platform/clipboard.hpp"
#include "platform/foreground_window.hpp"
#include "platform/key_injection.hpp"
#include "platform/media_sessions.hpp"
#include "platform/selection_reader.hpp"
#include "platform/sound_player.hpp"
#include "recent_history/recent_history.hpp"
#include "shell/shell.hpp"

// The dictation road of a running application, in one place: the session controller with the
// microphone capture and the realtime speech client behind it, the paste worker, the finishing
// pipeline and the recent history. They all reach the shell, so they exist only while it does:
// setup builds them and the end of the run drops them, before the shell goes.
namespace sondrel::app {

// The platform services the dictation road uses; each outlives the DictationServices.
struct DictationPlatform {
  platform::Clipboard& clipboard;
  platform::KeyInjector& key_injector;
  platform::ForegroundWindow& foreground_window;
  // The selection of terminals (X11's PRIMARY), which the selection capture reads there.
  platform::SelectionReader& terminal_selection;
  platform::AudioHost& audio_host;
  platform::SoundPlayer& sound_player;
  platform::MediaSessions& media_sessions;
};

// The overlay's part of the wake handling; an empty one does nothing.
struct OverlayRepair {
  // Makes the overlay non-interactive and forgets its hit region.
  std::function<void(shell::Shell&)> reset_interaction;
  // UI thread: recreates a missing overlay, brings it back on top and click-through, places it.
  std::function<void(shell::Shell&)> rebuild_window;
};

// The core's ShellServices, DictationControl and RecentHistoryStore: setup attaches it (before
// anything else, so that the start-up prune reaches the history), the end of the run detaches
// it, and the press, release, wake, mute-off, prune and clear entries forward to it.
class DictationServices final : public ShellServices,
                                public DictationControl,
                                public DictationReset,
                                public RecentHistoryStore,
                                public SessionCaches {
 public:
  // `core`, `hotkeys` and the platform services outlive this object.
  DictationServices(Core& core, HotkeyServices& hotkeys, DictationPlatform platform);
  ~DictationServices();  // detaches

  DictationServices(const DictationServices&) = delete;
  DictationServices& operator=(const DictationServices&) = delete;

  // Builds the objects on `shell` and plugs them into the core's services and commands; on the
  // UI thread, at setup. Only the first call builds anything (a registry takes each command
  // name once, and the commands are bound to these objects); the shell sends no command once
  // its loop has ended, which is when detach runs.
  void attach(shell::Shell& shell);
  // Before the first attach.
  void set_overlay_repair(OverlayRepair repair) { overlay_repair_ = std::move(repair); }
  // Drops the objects (the session first, waiting for its finishing threads; the pipeline,
  // history and paste worker after it). Presses arriving meanwhile or later do nothing.
  void detach();

  // Whether a dictation records now (false while detached), for the updater's busy test.
  bool is_dictation_recording();
  // The session whose released text is still being finished and pasted; 0 for none (and while
  // detached).
  uint64_t finishing_session();

  // The running objects, for tests; null while detached.
  dictation::DictationSession* session();
  recent_history::RecentHistory* history();

  void attach_shell_services(shell::Shell& shell) override { attach(shell); }
  void detach_shell_services() override { detach(); }

  // The forwarding entries; each does nothing while detached.
  void handle_hotkey_press(HotkeyRole role) override;
  void on_hotkey_released() override;
  void handle_system_wake() override;
  void resume_paused_media() override;
  void prune_recent_history() override;
  void recent_clear() override;
  void clear_session_caches() override;
  offline::NewestDictation newest_dictation() override;
  void advance_reset_epoch() override;
  void cancel_active_dictation() override;

 private:
  struct Live;

  Core& core_;
  HotkeyServices& hotkeys_;
  const DictationPlatform platform_;
  bool attached_once_ = false;    // UI thread
  OverlayRepair overlay_repair_;  // set before attach, read by it
  // Readers are the forwarding entries, which only ever wait for a detach in progress.
  std::shared_mutex live_mutex_;
  std::unique_ptr<Live> live_;  // guarded by live_mutex_
};

// A session controller built on its own (without the rest of the dictation road) as the core's
// DictationControl; `session` outlives this object.
class SessionControl final : public DictationControl {
 public:
  explicit SessionControl(dictation::DictationSession& session) : session_(session) {}
  void handle_hotkey_press(HotkeyRole role) override { session_.handle_hotkey_press(role); }
  void on_hotkey_released() override { session_.on_hotkey_released(); }
  void handle_system_wake() override { session_.handle_system_wake(); }
  void resume_paused_media() override { session_.resume_media_after_mute_off(); }

 private:
  dictation::DictationSession& session_;
};

}  // namespace sondrel::app
