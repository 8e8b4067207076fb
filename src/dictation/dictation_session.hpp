#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core.hpp"
#include "base/async/unbounded_channel.hpp"
#include "base/json_fields.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"
#include "base/sequence.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/payloads.hpp"
#include "dictation/dictation_neighbours.hpp"
#include "dictation/finishing_threads.hpp"
#include "dictation/media_control.hpp"
#include "dictation/pcm_block.hpp"
#include "dictation/sound_cues.hpp"
#include "dictation_timing/timing_table.hpp"
#include "platform/clipboard.hpp"
#include "platform/media_sessions.hpp"
#include "rich_clipboard/clipboard_access.hpp"
#include "shell/shell.hpp"

// The dictation session controller: the process-wide state of the one dictation that may run at
// a time, and the press, release, cancel, wake and microphone-loss paths that change it.
//
// Sequence: the controller owns the "dictation" sequence, and every change of the session runs
// there, one at a time: presses and releases (from the global-shortcut handler, the hotkey event
// loop, the command thread), wake (UI thread), microphone loss (audio callbacks) and the media
// resume. The entries that change the session hand their work to the sequence and return once
// it has run, so a caller sees its effect; called on the sequence (a task reaching a public
// entry) they run at once. The sequence owns the capture handle and the paused media session,
// and is the only writer of `recording` and the session id; events, cues, media calls, capture
// starts and stops and the neighbouring modules' calls all run on it with no lock held.
//
// The sequence never waits for the threads that hand it work: the capture thread and the audio
// callbacks only read the session through the small locks below (and post a microphone loss),
// so the sequence may stop a capture, which joins the capture thread.
//
// The rest may be called from any thread: the capture code on its own thread and the audio
// library's callback threads, the speech engines on the runtime, the finishing pipeline on the
// "finishing" threads a release hands its job to (it waits for the network, so it never runs on
// the sequence; see finishing_threads.hpp). Each lock below guards its own data alone and is held
// for no call out; the state lock may be taken with the sink lock inside it, never the other way
// round.
namespace sondrel::dictation {

// The application state and the service slots the dictation road still reaches through.
using app::Core;
using hotkeys::HotkeyRole;

using PcmSender = UnboundedChannel<PcmBlock>::Sender;

// The running session's audio destination. Dropping the sender closes the engine's channel,
// which is its end-of-audio signal.
struct AudioSink {
  uint64_t session_id = 0;
  PcmSender sender;
};

// What the press records for the session statistics of the dictation.
struct StreamReadyTracker {
  uint64_t session_id = 0;
  uint64_t started_at_ms = 0;                    // Unix ms of the press, 0 before 1970
  std::optional<uint64_t> stream_ready_at_ms{};  // set once
  std::optional<uint64_t> released_at_ms{};      // a later release overwrites it
  std::string app_name;
};

// A transcript that could not be delivered, kept so that the user can copy it.
struct SpeechRecovery {
  uint64_t session_id = 0;
  std::optional<std::string> text;
};

// What an accepted press records for its own session's finishing pipeline. Kept per session so
// that a press made while an older session is still finishing never hands that older session
// its command flag, selection or saved clipboard.
struct SessionInputs {
  bool command = false;
  bool translate = false;
  std::optional<std::string> selection{};
  std::optional<rich_clipboard::ClipboardSnapshot> saved_clipboard{};
};

class DictationSession;

// What the capture code is started with, one per accepted press.
struct CaptureRequest {
  // Installs the sink (install_audio_sink), polls session_still_recording, sends blocks
  // (send_audio_block), raises the finalized mark and marks timing stages.
  DictationSession* session = nullptr;
  uint64_t session_id = 0;
  bool local = false;  // start the local engine rather than the realtime client
  // Call from the stream's error callback when the device is gone or the stream must be
  // rebuilt; returns at once, the loss is posted to the dictation sequence.
  std::function<void()> on_device_lost;
};

// A running capture. The session keeps the handle until the recording ends.
class CaptureHandle {
 public:
  virtual ~CaptureHandle() = default;
  // Asks the capture to end. Called once, on the dictation sequence (or by the session's
  // destructor once the sequence has stopped), with no dictation lock held; may wait for the
  // capture thread, which therefore must never wait for the sequence.
  virtual void stop() = 0;
};

// "start-recording".
struct StartRecordingPayload {
  uint64_t session_id = 0;
  bool command = false;
  bool follow_up = false;
  std::optional<std::string> translate_to;  // English name of the target, translate role only
};
template <typename V>
void visit_fields(V& v, StartRecordingPayload& payload) {
  v("session_id", payload.session_id);
  v("command", payload.command);
  v("follow_up", payload.follow_up);
  v("translate_to", payload.translate_to);
}

// {"session_id": n}: "stream-reset", "stop-and-process" and a cancel's "paste-complete".
struct SessionIdPayload {
  uint64_t session_id = 0;
};
template <typename V>
void visit_fields(V& v, SessionIdPayload& payload) {
  v("session_id", payload.session_id);
}

inline constexpr uint64_t kMicrophoneLossGuardMs = 30'000;
inline constexpr std::string_view kNoTranslationTargetNotice =
    "Choose a translation language in Settings first.";
inline constexpr std::string_view kLocalNotReadyNotice =
    "Vantor is not ready. Open Vantor settings to finish setup or turn it off.";
inline constexpr std::string_view kSelectTextFirstNotice =
    "Select text first, then hold the command shortcut to edit, format, or translate it. General "
    "questions need online mode.";
inline constexpr std::string_view kMicrophoneDisconnectedNotice =
    "Microphone disconnected. Kept what you said so far.";
inline constexpr std::string_view kRecoveryGoneError = "That text is no longer available.";

// The decisions of a press, pure over what it read; the press asks its neighbours only what the
// next decision needs.

// A microphone loss at `lost_at_ms` (0: none) holds presses for kMicrophoneLossGuardMs while its
// key stays down; a wall clock before 1970 (`now_ms` < 0) holds them as well, and one that went
// back counts as no time passed.
bool microphone_loss_holds_press(uint64_t lost_at_ms, int64_t now_ms);

// Whether a press reads the selection: a command press unless a follow-up is armed (always in
// local mode), a dictation press when "dictationPromotesWithSelection" is on.
enum class SelectionNeed { kNone, kAlways, kUnlessFollowUp, kIfPromoting };
SelectionNeed selection_need(HotkeyRole role, bool local);

// A command press, or a dictation press that found a selection.
bool press_is_command(HotkeyRole role, bool has_selection);

// A local command press needs a selection that is not blank; a blank one's clipboard goes back.
enum class LocalCommandCheck { kGoOn, kSelectTextFirst, kSelectTextFirstRestoring };
LocalCommandCheck check_local_command(bool local, bool command_mode,
                                      const std::optional<CapturedSelection>& selection);

// What the session reaches of the platform; both outlive it.
struct DictationDevices {
  platform::MediaSessions& media_sessions;
  CuePlayer& cues;
};

class DictationSession {
 public:
  // `core` and `shell` outlive the session, and the session outlives the shell's event loop.
  DictationSession(Core& core, shell::Shell& shell, DictationDevices devices,
                   DictationNeighbours neighbours);
  // Stops the sequence (a microphone loss still queued is dropped), stops the capture and waits
  // for the finishing threads it started. Not from the sequence or a finishing thread.
  ~DictationSession();

  DictationSession(const DictationSession&) = delete;
  DictationSession& operator=(const DictationSession&) = delete;

  // From here to resume_paused_media: run on the sequence, returning once they have (see the
  // top).

  // A role hotkey went down: starts a session unless a guard gives the press up. Returns once
  // the capture is started; never waits for audio or network.
  void handle_hotkey_press(HotkeyRole role);
  // The release entry of every hotkey path: ends the microphone-loss guard and the recording.
  void on_hotkey_released();
  // Ends the recording (of `session_id` only, when `only_if_session`) and starts the finishing
  // pipeline on a thread of its own. Nothing recording: only the microphone flag is cleared.
  void handle_hotkey_release(bool only_if_session, uint64_t session_id);
  // The microphone of `session_id` was lost: notice, guard armed, then released like a key up.
  void handle_input_lost(uint64_t session_id);
  // Ends a recording local-mode session without pasting anything; the caller advances the
  // epoch.
  void cancel_active_dictation();
  // The system resumed from sleep: a session still recording is abandoned unpasted and the
  // hotkey and overlay state is reset. Called on the UI thread.
  void handle_system_wake();
  // Resumes the media session the press paused, if any.
  void resume_paused_media();

  // The same with a "[Music]" line first; for "muteMusic" turned off. Posted: returns at once,
  // since the settings handler that calls it may be one the sequence waits for.
  void resume_media_after_mute_off();

  // Counters and flags.
  bool is_dictation_recording() const;
  uint64_t session_id() const { return session_id_.load(); }
  uint64_t reset_epoch() const { return reset_epoch_.load(); }
  // Adds one and returns the new value.
  uint64_t advance_reset_epoch() { return reset_epoch_.fetch_add(1) + 1; }
  uint64_t finalized_session() const { return finalized_session_.load(); }
  // Atomic maximum: the mark never goes down.
  void raise_finalized_session(uint64_t session_id);
  // A session started while local dictation was active (and no newer local one started).
  bool is_local_session(uint64_t session_id) const;
  uint64_t input_lost_session() const { return input_lost_session_.load(); }
  uint64_t input_lost_at_ms() const { return input_lost_at_ms_.load(); }
  // True from an accepted press until the release; the meeting recorder mutes its microphone.
  bool dictation_mic_active() const { return dictation_mic_active_.load(); }
  // The newest session's flags, for readers outside the finishing pipeline.
  bool session_is_command() const { return session_is_command_.load(); }
  bool session_is_translate() const { return session_is_translate_.load(); }
  // The finishing pipeline takes what the press of `session_id` recorded; the slot is empty
  // afterwards (a second take, or a session that never started, gives plain defaults).
  SessionInputs take_session_inputs(uint64_t session_id);
  // The command and translate flags the press of `session_id` recorded, leaving them in place;
  // plain defaults once taken or for a session that never started.
  SessionInputs session_flags(uint64_t session_id) const;

  // The audio sink, for the capture code and its callbacks. Installing succeeds only while
  // `sink.session_id` is the current session and it records; a sink already there is replaced.
  // On false the caller still holds nothing: the sender was dropped.
  bool install_audio_sink(AudioSink sink);
  bool session_still_recording(uint64_t session_id) const;
  // Sends into the sink when it belongs to `session_id` and is open; takes only the sink lock.
  bool send_audio_block(uint64_t session_id, PcmBlock block);

  // Committed transcript segments, kept per session so that a late commit of one session never
  // joins the text of the next and a new press never empties an older session's text. A push
  // for a session that has no list (taken, discarded, or never started) is dropped.
  void push_transcript_segment(uint64_t session_id, std::string text);
  std::vector<std::string> transcript_segments(uint64_t session_id) const;
  std::vector<std::string> take_transcript_segments(uint64_t session_id);

  // Empties the kept recovery text (its session id stays).
  void clear_session_caches();

  // The statistics tracker; each acts only on the tracker of `session_id`.
  void mark_stream_ready(uint64_t session_id);  // first call wins
  void mark_release_time(uint64_t session_id);  // last call wins
  void end_stream_ready_tracking(uint64_t session_id);

  // Keeps an undeliverable transcript for copying, writes it to the history as not pasted and
  // tells the overlay; a stale session is ignored, a blank text only shows `message`.
  void save_speech_recovery(uint64_t session_id, const std::string& message,
                            const std::string& action, const std::string& text,
                            const std::string& mode, const std::string& reason);
  // Puts the kept text of `session_id` on the clipboard; it stays kept.
  Result<void> copy_speech_recovery(uint64_t session_id);

  // Takes the tracker (the slot is empty afterwards) and makes the statistics record of
  // `session_id` from it; none for another session's tracker or a text without words.
  std::optional<bridge::SessionStats> take_session_stats(uint64_t session_id,
                                                         std::string_view final_text);
  void emit_session_stats(const bridge::SessionStats& stats);

  // The injected clock; the capture's liveness wait runs on it.
  Clock& clock() { return core_.clock(); }

  // Timing records of the dictations; the summary lines go to the developer log.
  dictation_timing::TimingTable& timing() { return timing_; }
  void start_dictation_timing(uint64_t session_id);
  void finish_dictation_timing(uint64_t session_id);

 private:
  void emit(std::string_view event, std::string payload);
  void emit_session_event(std::string_view event, uint64_t session_id);
  void notice(std::string_view message);
  // Sequence: the bodies of the entries of the same names.
  void press(HotkeyRole role);
  // The press's guards before it changes anything, notices included; the engine mode when it
  // goes on.
  std::optional<bool> pass_press_guards(HotkeyRole role);
  // The press's selection, when its role asks for one.
  std::optional<CapturedSelection> read_selection(HotkeyRole role, bool local);
  bool read_flag_setting(std::string_view key);
  void release(bool only_if_session, uint64_t session_id);
  void input_lost(uint64_t session_id);
  void cancel();
  void wake();
  void resume_media();
  // Sequence, for a press that passed every check: takes the new session id, arms the session
  // and starts its capture; returns the capture handle it replaced.
  std::unique_ptr<CaptureHandle> begin_session(HotkeyRole role, bool local, bool command_mode,
                                               bool mute_music, const std::string& app_name,
                                               std::optional<CapturedSelection> selection);
  // Sequence, the parts of begin_session: the inputs the session's finishing pipeline takes;
  // "start-recording", "stream-reset" and the start cue; the capture, returning the handle it
  // replaced.
  void keep_session_inputs(uint64_t sid, HotkeyRole role, bool command_mode,
                           std::optional<CapturedSelection> selection);
  void announce_session(uint64_t sid, bool command_mode);
  std::unique_ptr<CaptureHandle> start_session_capture(uint64_t sid, bool local);
  // Sequence: ends the recording flag and takes the sink out, together under the state lock so
  // that no sink is installed in between; the sender is dropped by the caller.
  std::optional<AudioSink> end_recording();
  // Asks the UI thread to show the overlay, when it exists.
  void show_overlay(uint64_t session_id);
  // Takes the sink out; the sender is dropped by the caller after the sink lock.
  std::optional<AudioSink> take_audio_sink();

  Core& core_;
  shell::Shell& shell_;
  DictationDevices devices_;
  DictationNeighbours neighbours_;
  dictation_timing::TimingTable timing_;

  // The state lock: `recording_` is written on the sequence only, under it; read there without
  // it and elsewhere under it. `session_id_` changes under it too, so that the two read together
  // agree.
  mutable std::mutex state_mutex_;
  bool recording_ = false;

  // Owned by the sequence.
  std::unique_ptr<CaptureHandle> capture_;
  std::optional<PausedMediaSession> paused_media_;

  std::atomic<uint64_t> session_id_{0};
  std::atomic<uint64_t> reset_epoch_{0};
  std::atomic<uint64_t> finalized_session_{0};
  std::atomic<uint64_t> offline_session_id_{0};
  std::atomic<uint64_t> input_lost_at_ms_{0};
  std::atomic<uint64_t> input_lost_session_{0};
  std::atomic<bool> session_is_command_{false};
  std::atomic<bool> session_is_translate_{false};
  std::atomic<bool> dictation_mic_active_{false};

  mutable std::mutex sink_mutex_;
  std::optional<AudioSink> audio_sink_;  // guarded by sink_mutex_

  mutable std::mutex segments_mutex_;
  // Guarded by segments_mutex_; only the newest few sessions keep a list.
  std::map<uint64_t, std::vector<std::string>> segments_;

  std::mutex tracker_mutex_;
  std::optional<StreamReadyTracker> tracker_;  // guarded by tracker_mutex_

  std::mutex recovery_mutex_;
  SpeechRecovery recovery_;  // guarded by recovery_mutex_

  mutable std::mutex pending_mutex_;
  // Guarded by pending_mutex_; only the newest few sessions keep theirs.
  std::map<uint64_t, SessionInputs> session_inputs_;

  // The finishing jobs the releases start; the destructor waits for them.
  FinishingThreads finishing_threads_{"finishing"};

  // Last: stopped first, before the state its tasks use goes.
  Sequence sequence_;
};

// Joins committed segments into one text: each trimmed, empty ones skipped, one space between
// two unless the text already ends in white space or the next begins with one of !),.:;?]}.
std::string join_transcript_segments(const std::vector<std::string>& segments);

// Runs the given step on the session while there is one, or refuses without running it.
using DictationSessionAccess =
    std::function<Result<void>(const std::function<Result<void>(DictationSession&)>&)>;

// "copy_speech_recovery" and "record_dictation_mark", on the session `access` reaches.
void register_dictation_commands(bridge::CommandRegistry& registry, DictationSessionAccess access);
// The same on a session that outlives the registry.
void register_dictation_commands(bridge::CommandRegistry& registry, DictationSession& session);

}  // namespace sondrel::dictation
