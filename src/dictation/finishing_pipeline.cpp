#include "dictation/finishing_pipeline.hpp"

#include <limits>
#include <utility>

#include "app/dev_log.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "dictation_style/cloud_cleanup.hpp"
#include "dictation_style/language.hpp"
#include "spoken_snippets/spoken_snippets.hpp"

namespace sondrel::dictation {
namespace {

constexpr std::string_view kDevLogEvent = "dev-log";
constexpr std::string_view kCommandModeWorkingEvent = "command-mode-working";
constexpr std::string_view kDictationPastedEvent = "dictation-pasted";
constexpr std::string_view kPasteCompleteEvent = "paste-complete";

uint64_t whole_ms(Clock::Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string command_mode_idle_payload() {
  JsonWriter writer;
  writer.begin_object();
  writer.field("active", false);
  writer.end_object();
  return writer.take_text();
}

shell::SettingsStore* settings_of(shell::Shell& shell,
                                  std::shared_ptr<shell::SettingsStore>& keep) {
  Result<std::shared_ptr<shell::SettingsStore>> store = shell.open_store(kSettingsFileName);
  keep = store ? *store : nullptr;
  return keep.get();
}

// Hands a record to the history's writer; an empty reason is none.
std::function<void(RecentDictation)> history_writer(recent_history::RecentHistory& history) {
  return [&history](RecentDictation r) {
    std::optional<std::string> reason;
    if (!r.reason.empty()) reason = std::move(r.reason);
    history.record_recent_dictation(r.session_id, std::move(r.mode), std::move(r.text),
                                    std::move(r.app_name), r.pasted, std::move(reason));
  };
}

}  // namespace

// What one finishing thread carries from stage to stage.
struct FinishingPipeline::Run {
  FinishingJob job;
  Clock::SteadyTime start;
  std::string text{};
  SessionInputs inputs{};
  dictation_timing::TimingTable* timing = nullptr;

  uint64_t id() const { return job.session_id; }
  uint64_t since_start_ms(const Clock& clock) const { return whole_ms(clock.steady_now() - start); }
};

std::string final_pasted_preview_line(std::string_view text) {
  std::string preview;
  for (char c : first_chars(text, kPreviewChars)) {
    if (c == '\n') {
      preview += "\\n";
    } else {
      preview += c;
    }
  }
  std::string_view ellipsis = char_count(text) > kPreviewChars ? "..." : "";
  return "[Dictation] variant=elevenlabs final_pasted_preview=\"" + preview +
         std::string(ellipsis) + "\"";
}

void FinishingPipeline::dev_log_event(std::string message) {
  (void)shell_.emit(kDevLogEvent, write_json_text(message));
}

bool FinishingPipeline::cancelled(const Run& run) const {
  return session_->reset_epoch() != run.job.epoch;
}

void FinishingPipeline::finalize_and_paste(FinishingJob job) {
  Run run{.job = job, .start = clock_.steady_now(), .timing = &session_->timing()};
  finishing_session_.exchange(job.session_id);
  wait_for_final_transcript(run);

  run.text = join_transcript_segments(session_->take_transcript_segments(run.id()));
  run.inputs = session_->take_session_inputs(run.id());

  if (!run.inputs.command && !cancelled(run) && !trim(run.text).empty()) finish_text(run);

  app::emit_dev_log(shell_, final_pasted_preview_line(run.text));

  if (run.inputs.command && !cancelled(run)) hand_off_command_session(run);
  deliver(run);
  close(run);
}

void FinishingPipeline::wait_for_final_transcript(Run& run) {
  const uint64_t timeout =
      run.job.local ? kLocalFinalizeTimeoutMs : services_.asr_finalize_timeout_ms();
  dev_log_event("[Paste] Release received for session " + std::to_string(run.id()) +
                "; waiting up to " + std::to_string(timeout) + "ms for ASR finalization.");
  const uint64_t budget = timeout > std::numeric_limits<uint64_t>::max() - kFinalizeGraceMs
                              ? std::numeric_limits<uint64_t>::max()
                              : timeout + kFinalizeGraceMs;
  bool timed_out = false;
  while (!cancelled(run) && session_->finalized_session() < run.id()) {
    if (run.since_start_ms(clock_) > budget) {
      timed_out = true;
      break;
    }
    clock_.block_for(kFinalizePollInterval);
  }
  const std::string mark = std::to_string(session_->finalized_session());
  if (timed_out) {
    log_failure("", "[Paste] Timed out waiting for ASR finalization for session " +
                        std::to_string(run.id()) + " after configured " + std::to_string(timeout) +
                        "ms plus 250ms observation grace (completed=" + mark + ").");
    run.timing->set_dictation_timing_field(run.id(), "asr_wait", "timeout");
  }
  run.timing->mark_dictation_stage(run.id(), "asr_finalized");
  dev_log_event("[Paste] ASR wait ended after " + std::to_string(run.since_start_ms(clock_)) +
                "ms for session " + std::to_string(run.id()) + " (completed=" + mark + ").");
}

void FinishingPipeline::finish_text(Run& run) {
  const uint64_t sid = run.id();
  run.timing->mark_dictation_stage(sid, "cleanup_start");
  const Clock::SteadyTime stage_start = clock_.steady_now();
  dev_log_event("[Paste] Starting final cleanup " + std::to_string(run.since_start_ms(clock_)) +
                "ms after release.");
  const std::string input = run.text;

  if (run.inputs.translate) {
    auto recover = [&](const std::string& message) {
      if (!cancelled(run)) {
        session_->save_speech_recovery(sid, message, std::string(kCopyOriginalAction), input,
                                       "translate", std::string(kTranslationFailedReason));
      }
      run.text.clear();
    };
    std::optional<std::string> target = services_.load_translation_target();
    if (!target) {
      recover(std::string(kChooseTranslationLanguageMessage));
    } else {
      Result<std::string> translated = run.job.local
                                           ? services_.translate_locally(run.text, *target)
                                           : services_.translate_transcript(sid, run.text, *target);
      if (translated) {
        run.text = std::move(*translated);
      } else {
        recover(translated.error().message);
      }
    }
  } else if (run.job.local) {
    run.text = services_.clean_up_transcript_locally(run.text, sid);
  } else {
    run.text = services_.clean_up_transcript(sid, run.text);
  }

  run.timing->mark_dictation_stage(sid, "cleanup_complete");
  if (run.text == input) run.timing->mark_dictation_stage(sid, "cleanup_unchanged_or_fallback");
  dev_log_event("[Paste] Final cleanup stage returned after " +
                std::to_string(whole_ms(clock_.steady_now() - stage_start)) + "ms (" +
                std::to_string(run.since_start_ms(clock_)) + "ms since release).");

  if (!run.job.local) {
    std::string expanded = services_.apply_spoken_snippets(run.text);
    if (expanded != run.text) {
      dev_log_event("[Snippets] Expanded spoken snippets: " + std::to_string(char_count(run.text)) +
                    " -> " + std::to_string(char_count(expanded)) + " chars.");
      run.text = std::move(expanded);
    }
  }
}

// The command-mode service and its rich paste or answer bubble belong to the command-mode
// module, which plugs in here. Until it does, the instruction is dropped and said so; delivery
// then finds no text and gives the saved clipboard back.
void FinishingPipeline::hand_off_command_session(Run& run) {
  app::emit_dev_log(shell_,
                    "[CommandMode] Command mode is not available in this build; nothing was "
                    "delivered for session " +
                        std::to_string(run.id()) + ".");
  run.text.clear();
}

void FinishingPipeline::deliver(Run& run) {
  const uint64_t sid = run.id();
  dictation_timing::TimingTable& timing = *run.timing;
  if (cancelled(run)) {
    timing.set_dictation_timing_field(sid, "outcome", "cancelled");
    app::emit_dev_log(
        shell_,
        "[CommandMode] Session cancelled (reset_epoch changed); dropping pending side "
        "effects for session " +
            std::to_string(sid) + ".");
    run.text.clear();
    session_->end_stream_ready_tracking(sid);
  }

  if (!run.text.empty()) {
    const std::string mode = run.inputs.translate ? "translate" : "dictate";
    log_info("", "[Paste] Injecting: " + debug_quoted(run.text));
    timing.set_dictation_timing_field(sid, "delivery", "paste_text");
    timing.mark_dictation_stage(sid, "paste_inject_start");
    Result<void> pasted =
        services_.paste_plain_text(run.text, std::move(run.inputs.saved_clipboard));
    timing.mark_dictation_stage(sid, "paste_inject_requested");
    if (!pasted) {
      // Deliberately unlike the plain order of delivery, which writes the pasted record first
      // and reports every paste as done: a text the clipboard never took is kept for copying
      // and recorded as not pasted, with no success cue and no "dictation-pasted".
      timing.set_dictation_timing_field(sid, "outcome", "paste_failed");
      if (!cancelled(run)) {
        session_->save_speech_recovery(sid, std::string(kPasteFailedMessage),
                                       std::string(kCopyOriginalAction), run.text, mode,
                                       std::string(kPasteFailedReason));
      }
      session_->end_stream_ready_tracking(sid);
      return;
    }
    services_.record_recent_dictation(RecentDictation{
        .session_id = sid,
        .mode = mode,
        .text = run.text,
        .app_name = services_.session_app_name(sid),
        .pasted = true,
    });
    std::optional<bridge::SessionStats> stats = session_->take_session_stats(sid, run.text);
    timing.set_dictation_timing_field(sid, "outcome", "ok");
    (void)shell_.emit(kDictationPastedEvent, write_json_text(SessionIdPayload{sid}));
    services_.play_sound_cue("success");
    if (stats) session_->emit_session_stats(*stats);
    return;
  }

  timing.set_dictation_timing_field(sid, "delivery", "none");
  session_->end_stream_ready_tracking(sid);
  if (run.inputs.command && run.inputs.saved_clipboard) {
    services_.restore_clipboard_later(std::move(*run.inputs.saved_clipboard));
    app::emit_dev_log(shell_, "[CommandMode] Restored saved clipboard");
  }
}

void FinishingPipeline::close(Run& run) {
  const uint64_t sid = run.id();
  (void)shell_.emit(kCommandModeWorkingEvent, command_mode_idle_payload());
  run.timing->mark_dictation_stage(sid, "paste_complete");
  (void)shell_.emit(kPasteCompleteEvent, write_json_text(SessionIdPayload{sid}));
  uint64_t expected = sid;
  finishing_session_.compare_exchange_strong(expected, 0);
  session_->finish_dictation_timing(sid);
}

void plug_finishing_pipeline(DictationHooks& hooks, FinishingPipeline& pipeline,
                             recent_history::RecentHistory& history) {
  hooks.finalize_and_paste = [&pipeline](FinishingJob job) { pipeline.finalize_and_paste(job); };
  hooks.record_recent_dictation = history_writer(history);
}

recent_history::RecentHistoryApp recent_history_app(Core& core, shell::Shell& shell,
                                                    platform::Clipboard& clipboard) {
  return recent_history::RecentHistoryApp{
      .shell = shell,
      .clock = core.clock(),
      .clipboard = clipboard,
      .current_account_user_id =
          [gate = core.account_gate] { return gate->current_account_user_id(); },
      .recent_history_path =
          [lookup = core.environment.lookup]() -> std::optional<std::filesystem::path> {
        // An empty lookup means the process environment, as elsewhere in the core.
        Paths paths = lookup ? Paths(lookup) : Paths::from_environment();
        Result<std::filesystem::path> path = paths.recent_history_file();
        if (!path) return std::nullopt;
        return *path;
      },
  };
}

FinishingServices cloud_finishing_services(
    Core& core, shell::Shell& shell, PasteWorker& paste, CuePlayer& cues,
    recent_history::RecentHistory& history, std::function<uint64_t()> asr_finalize_timeout_ms,
    std::function<std::optional<std::string>(uint64_t session_id)> session_app_name,
    std::function<std::string()> foreground_app_name) {
  auto cleanup = std::make_shared<dictation_style::CleanupApp>(dictation_style::CleanupApp{
      *core.account_gate, shell, session_app_name, std::move(foreground_app_name)});
  FinishingServices s;
  s.asr_finalize_timeout_ms = std::move(asr_finalize_timeout_ms);
  s.load_translation_target = [&shell] {
    std::shared_ptr<shell::SettingsStore> keep;
    return dictation_style::load_translation_target(settings_of(shell, keep));
  };
  s.clean_up_transcript = [cleanup](uint64_t sid, std::string_view text) {
    return dictation_style::clean_up_transcript(*cleanup, sid, text);
  };
  s.translate_transcript = [cleanup](uint64_t sid, std::string_view text, std::string_view target) {
    return dictation_style::translate_transcript(*cleanup, sid, text, target);
  };
  s.apply_spoken_snippets = [&shell](std::string_view text) {
    std::shared_ptr<shell::SettingsStore> keep;
    return spoken_snippets::apply_spoken_snippets(settings_of(shell, keep), text);
  };
  s.paste_plain_text = [&paste](std::string_view text,
                                std::optional<rich_clipboard::ClipboardSnapshot> saved) {
    return paste.paste_plain_text(text, std::move(saved));
  };
  s.restore_clipboard_later = [&paste](rich_clipboard::ClipboardSnapshot snapshot) {
    paste.restore_clipboard_later(std::move(snapshot));
  };
  s.play_sound_cue = [&cues](std::string_view cue) { cues.play_sound_cue(cue); };
  s.record_recent_dictation = history_writer(history);
  s.session_app_name = std::move(session_app_name);
  return s;
}

}  // namespace sondrel::dictation
