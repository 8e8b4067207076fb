#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "command_mode/selection_capture.hpp"
#include "platform/clipboard.hpp"
#include "rich_clipboard/clipboard_access.hpp"
#include "shell/shell.hpp"

// The neighbouring modules as the dictation session calls them: one small interface each, which
// the neighbour implements, and a stand-in that the session uses until the neighbour is plugged
// in. The calls of a press, a release or a wake run on the dictation sequence: an
// implementation may call the session's entries (they then run at once) but must not wait for a
// thread that waits for the sequence.
namespace sondrel::dictation {

// The text selected in the focused application and the clipboard as it was before capturing it.
using CapturedSelection = command_mode::CapturedSelection;

struct TranslationTarget {
  std::string code;          // "es"
  std::string english_name;  // "Spanish"
};

// What the finishing pipeline is started with at a release.
struct FinishingJob {
  uint64_t session_id = 0;
  uint64_t epoch = 0;  // the reset epoch read at release; a change cancels the job's effects
  bool local = false;  // a local-engine session
};

// A line for the recent-dictation history.
struct RecentDictation {
  uint64_t session_id = 0;
  std::string mode;
  std::string text;
  std::optional<std::string> app_name;
  bool pasted = false;
  std::string reason{};  // empty: none
};

// The local speech engine. The real one comes with the offline engine module; the stand-in is
// never active and never ready.
class OfflineEngine {
 public:
  virtual ~OfflineEngine() = default;
  // Local dictation is switched on.
  virtual bool dictation_active() = 0;
  virtual bool is_ready() = 0;
};

// Command mode: the selection a command acts on and the armed follow-up. The real one comes
// with the command-mode module's selection capture; the stand-in finds no selection and no
// follow-up.
class CommandMode {
 public:
  virtual ~CommandMode() = default;
  virtual std::optional<CapturedSelection> capture_selection() = 0;
  virtual bool follow_up_armed() = 0;
  virtual void clear_follow_up() = 0;
};

// Languages: the translate hotkey's target, none when unset. The real one comes with the
// languages settings; the stand-in has none.
class TranslationLanguages {
 public:
  virtual ~TranslationLanguages() = default;
  virtual std::optional<TranslationTarget> load_translation_target() = 0;
};

// The notices the session shows. The stand-in sends a bare "offline-notice" event and shows
// nothing more; the overlay's notice view will be the real one.
class DictationNotices {
 public:
  virtual ~DictationNotices() = default;
  virtual void emit_offline_notice(const std::string& message) = 0;
  virtual void show_visualizer_for_notice() = 0;
};

// The foreground application: the name the rest of the system uses for it, and the per-session
// slot that keeps it. The hotkey side implements it (app::HotkeyNeighbours); the stand-in says
// "Unknown App" and keeps nothing.
class SessionApps {
 public:
  virtual ~SessionApps() = default;
  virtual std::string foreground_app_name() = 0;
  virtual void set_session_app_name(uint64_t session_id, const std::string& name) = 0;
  virtual std::optional<std::string> session_app_name(uint64_t session_id) = 0;
};

// The hotkey and overlay state a session resets. The hotkey side implements it
// (app::HotkeyNeighbours); the stand-in does nothing.
class HotkeyState {
 public:
  virtual ~HotkeyState() = default;
  // The keyboard hook forgets the held modifiers and the active modifier combinations without
  // emitting releases.
  virtual void reset_modifier_tracking() = 0;
  virtual void reset_visualizer() = 0;
  // Advances the reset epoch, clears the follow-up and the recovery text, emits
  // "overlay-panic-reset".
  virtual void panic_reset_overlay() = 0;
};

// The overlay window's repair after a wake. The desktop's overlay repair implements it
// (app::DictationServices plugs it in); the stand-in does nothing.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  // Makes the overlay non-interactive and forgets its hit region.
  virtual void reset_interaction() = 0;
  // Runs on the UI thread.
  virtual void rebuild_window() = 0;
};

// The clipboard writes the session makes itself. The stand-in writes `clipboard` directly,
// which is what the application uses too.
class DictationClipboard {
 public:
  virtual ~DictationClipboard() = default;
  virtual void write_snapshot(const rich_clipboard::ClipboardSnapshot& snapshot) = 0;
  virtual Result<void> write_text(const std::string& text) = 0;
};

// What follows a release: the post-release pipeline (on a thread of its own) and the history
// writer. The finishing pipeline implements it (PipelineFinishing); the stand-in does
// nothing.
class Finishing {
 public:
  virtual ~Finishing() = default;
  virtual void finalize_and_paste(FinishingJob job) = 0;
  virtual void record_recent_dictation(RecentDictation record) = 0;
};

// A stand-in of every neighbour, owned here; DictationNeighbours points at them until a real
// one replaces a slot.
class StandInNeighbours : public OfflineEngine,
                          public CommandMode,
                          public TranslationLanguages,
                          public DictationNotices,
                          public SessionApps,
                          public HotkeyState,
                          public OverlayWindow,
                          public DictationClipboard,
                          public Finishing {
 public:
  // `shell` and `clipboard` outlive this object.
  StandInNeighbours(shell::Shell& shell, platform::Clipboard& clipboard)
      : shell_(shell), clipboard_(clipboard) {}

  bool dictation_active() override { return false; }
  bool is_ready() override { return false; }
  std::optional<CapturedSelection> capture_selection() override { return std::nullopt; }
  bool follow_up_armed() override { return false; }
  void clear_follow_up() override {}
  std::optional<TranslationTarget> load_translation_target() override { return std::nullopt; }
  void emit_offline_notice(const std::string& message) override;
  void show_visualizer_for_notice() override {}
  std::string foreground_app_name() override { return "Unknown App"; }
  void set_session_app_name(uint64_t, const std::string&) override {}
  std::optional<std::string> session_app_name(uint64_t) override { return std::nullopt; }
  void reset_modifier_tracking() override {}
  void reset_visualizer() override {}
  void panic_reset_overlay() override {}
  void reset_interaction() override {}
  void rebuild_window() override {}
  void write_snapshot(const rich_clipboard::ClipboardSnapshot& snapshot) override;
  Result<void> write_text(const std::string& text) override;
  void finalize_and_paste(FinishingJob job) override;
  void record_recent_dictation(RecentDictation record) override;

 private:
  shell::Shell& shell_;
  platform::Clipboard& clipboard_;
};

class CaptureHandle;
struct CaptureRequest;

// Starts the capture thread for a session and returns at once; never waits for audio. Runs on
// the dictation sequence, so it must leave every call back into the session to the thread it
// starts. May return null (nothing to stop later).
using CaptureStarter = std::function<std::unique_ptr<CaptureHandle>(CaptureRequest request)>;

// The neighbours a session calls; each outlives the session. `stand_ins` gives every slot its
// stand-in and a capture that does nothing; a module plugged in replaces its slot.
struct DictationNeighbours {
  explicit DictationNeighbours(StandInNeighbours& stand_ins);

  OfflineEngine* offline_engine;
  CommandMode* command_mode;
  TranslationLanguages* languages;
  DictationNotices* notices;
  SessionApps* session_apps;
  HotkeyState* hotkey_state;
  OverlayWindow* overlay_window;
  DictationClipboard* clipboard;
  Finishing* finishing;
  // Microphone capture.
  CaptureStarter start_capture;
};

}  // namespace sondrel::dictation
