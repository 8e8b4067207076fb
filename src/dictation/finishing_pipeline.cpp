#include "dictation/finishing_pipeline.hpp"

#include <limits>
#include <thread>
#include <utility>
#include <variant>

#include "app/dev_log.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "command_mode/location_lookup.hpp"
#include "command_mode/run_command_mode.hpp"
#include "command_mode/speed_test_intent.hpp"
#include "command_mode/visual_card.hpp"
#include "dictation_style/cloud_cleanup.hpp"
#include "dictation_style/language.hpp"
#include "offline/engine.hpp"
#include "offline/local_cleanup.hpp"
#include "offline/local_edit.hpp"
#include "spoken_snippets/spoken_snippets.hpp"

namespace sondrel::dictation {
namespace {

constexpr std::string_view kDevLogEvent = "dev-log";
constexpr std::string_view kCommandModeWorkingEvent = "command-mode-working";
constexpr std::string_view kDictationPastedEvent = "dictation-pasted";
constexpr std::string_view kCommandModeAnswerEvent = "command-mode-answer";
constexpr std::string_view kCommandModePastedEvent = "command-mode-pasted";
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

std::string command_mode_working_payload(std::string_view question) {
  JsonWriter writer;
  writer.begin_object();
  writer.field("active", true);
  writer.field("message", kWorkingOnItMessage);
  writer.field("question", question);
  writer.end_object();
  return writer.take_text();
}

std::string command_mode_pasted_payload(std::string_view app, std::string_view text) {
  JsonWriter writer;
  writer.begin_object();
  writer.field("app", app);
  writer.field("text", text);
  writer.end_object();
  return writer.take_text();
}

// Made from a generic value, whose keys are sorted at every level.
std::string command_mode_answer_payload(const command_mode::Answer& answer, std::string_view mode,
                                        bool allow_follow_up) {
  nlohmann::json citations = nlohmann::json::array();
  for (const command_mode::Citation& c : answer.citations) {
    citations.push_back(
        {{"title", c.title ? nlohmann::json(*c.title) : nlohmann::json(nullptr)}, {"url", c.url}});
  }
  nlohmann::json payload = {
      {"allow_follow_up", allow_follow_up},
      {"cards", command_mode::write_visual_cards(answer.cards)},
      {"citations", std::move(citations)},
      {"mode", mode},
      {"source_url",
       answer.source_url ? nlohmann::json(*answer.source_url) : nlohmann::json(nullptr)},
      {"text", answer.text},
  };
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

rich_clipboard::RichPastePayload rich_payload_of(const command_mode::PreparedAnswer& prepared) {
  return {.plain = prepared.plain, .blocks = prepared.document};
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
  // A command session's result: a paste, or an answer for the bubble.
  std::optional<command_mode::PreparedAnswer> rich{};
  std::optional<command_mode::Answer> answer{};
  std::optional<std::string> stats_instruction{};  // an answer's statistics are of the request
  std::string display_name{};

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

  if (run.inputs.command && !cancelled(run)) run_command_branch(run);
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
      Result<std::string> translated =
          !run.job.local ? services_.translate_transcript(sid, run.text, *target)
          : services_.translate_locally
              ? services_.translate_locally(run.text, *target)
              : Result<std::string>(make_error(kLocalTranslationUnavailableMessage));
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

void FinishingPipeline::run_command_branch(Run& run) {
  const uint64_t sid = run.id();
  const std::string instruction = std::move(run.text);
  run.text.clear();
  if (trim(instruction).empty()) {
    app::emit_dev_log(shell_, "[CommandMode] Empty instruction; skipping command LLM call.");
    return;
  }
  if (session_->input_lost_session() == sid) {
    app::emit_dev_log(shell_,
                      "[CommandMode] Microphone lost mid-instruction; not running Assistant.");
    session_->save_speech_recovery(
        sid, std::string(kMicrophoneLostCommandMessage), std::string(kCopyRequestAction),
        instruction, std::string(kAssistantMode), std::string(kAssistantFailedReason));
    return;
  }
  if (command_mode::is_speed_test_request(instruction)) {
    app::emit_dev_log(shell_, "[CommandMode] Speed test request; opening the speed test card.");
    run.answer = command_mode::Answer{.cards = {command_mode::SpeedTest{}}};
    run.stats_instruction = instruction;
    return;
  }

  app::emit_dev_log(shell_, "[CommandMode] Speech final: " + debug_quoted(instruction));
  run.stats_instruction = instruction;
  (void)shell_.emit(kCommandModeWorkingEvent, command_mode_working_payload(instruction));
  const std::string selection = run.inputs.selection.value_or("");
  run.display_name = services_.foreground_app_name();
  app::emit_dev_log(shell_, "[CommandMode] Target app: " + debug_quoted(run.display_name));

  Result<command_mode::CommandReply> outcome = make_error(kLocalEditingUnavailableMessage);
  if (run.job.local) {
    if (services_.edit_selection_locally) {
      outcome = services_.edit_selection_locally(selection, instruction, run.display_name);
    }
  } else if (std::optional<std::vector<command_mode::ConversationTurn>> turns =
                 services_.armed_follow_up()) {
    app::emit_dev_log(
        shell_, "[CommandMode] FollowUp mode (" + std::to_string(turns->size()) + " prior turns)");
    outcome = request_command(run, {.selection = "",
                                    .instruction = instruction,
                                    .app_name = std::string(command_mode::kFollowUpAppName),
                                    .follow_up = true,
                                    .prior_turns = std::move(*turns)});
  } else {
    outcome = request_command(run, {.selection = selection,
                                    .instruction = instruction,
                                    .app_name = run.display_name,
                                    .follow_up = false,
                                    .prior_turns = {}});
  }
  (void)shell_.emit(kCommandModeWorkingEvent, command_mode_idle_payload());
  take_command_outcome(run, std::move(outcome), instruction);
}

Result<command_mode::CommandReply> FinishingPipeline::request_command(
    Run& run, const command_mode::CommandInput& input) {
  // A newer press, a cancel or the panic reset moves the epoch; the request is then given up
  // within a poll, so that the finishing thread (and the saved clipboard) is not held for it.
  std::stop_source abandon;
  std::jthread watch([this, &run, &abandon](std::stop_token done) {
    while (!done.stop_requested()) {
      if (cancelled(run)) {
        abandon.request_stop();
        return;
      }
      clock_.block_for(kFinalizePollInterval, done);
    }
  });
  return services_.run_command_mode(input, abandon.get_token());
}

void FinishingPipeline::take_command_outcome(Run& run, Result<command_mode::CommandReply> outcome,
                                             const std::string& instruction) {
  const uint64_t sid = run.id();
  if (!outcome) {
    const std::string& message = outcome.error().message;
    const std::string line = "[CommandMode] LLM error: " + message + ". Pasting nothing.";
    log_failure("", line);
    dev_log_event(line);
    if (!cancelled(run)) {
      session_->save_speech_recovery(
          sid, run.job.local ? message : std::string(kAssistantFailedMessage),
          std::string(kCopyRequestAction), instruction, std::string(kAssistantMode),
          std::string(kAssistantFailedReason));
    }
    return;
  }
  if (command_mode::Answer* answer = std::get_if<command_mode::Answer>(&*outcome)) {
    run.answer = std::move(*answer);
    return;
  }
  command_mode::Paste& paste = std::get<command_mode::Paste>(*outcome);
  Result<bool> editable = services_.focused_element_is_editable();
  if (editable && !*editable) {
    app::emit_dev_log(shell_,
                      "[CommandMode] Paste intent had no editable target; routing Markdown to "
                      "answer bubble.");
    run.answer = command_mode::Answer{.text = std::move(paste.markdown)};
    return;
  }
  if (!editable) {
    app::emit_dev_log(shell_, "[CommandMode] Editable-target check unavailable (" +
                                  editable.error().message + "); preserving paste behavior.");
  }
  run.text = command_mode::answer_plain_text(paste.prepared, run.display_name);
  run.rich = std::move(paste.prepared);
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
    if (run.job.local) tell_ended_local_session(run);
    run.text.clear();
    run.rich.reset();
    run.answer.reset();
    session_->end_stream_ready_tracking(sid);
  }

  if (run.rich) {
    paste_command_result(run);
    return;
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

  if (run.answer) {
    emit_pending_answer(run);
  } else {
    timing.set_dictation_timing_field(sid, "delivery", "none");
    session_->end_stream_ready_tracking(sid);
  }
  if (run.inputs.command && run.inputs.saved_clipboard) {
    services_.restore_clipboard_later(std::move(*run.inputs.saved_clipboard));
    app::emit_dev_log(shell_, "[CommandMode] Restored saved clipboard");
  }
}

void FinishingPipeline::tell_ended_local_session(const Run& run) {
  const LocalSessionEnd end = services_.local_session_end ? services_.local_session_end(run.id())
                                                          : LocalSessionEnd::kNotByTheEngine;
  // A session still recording or recognising shows the notice itself; once its text is here,
  // only this thread can keep the user's words.
  if (end == LocalSessionEnd::kNotByTheEngine || trim(run.text).empty()) return;
  const std::string mode = run.inputs.command     ? std::string(kAssistantMode)
                           : run.inputs.translate ? "translate"
                                                  : "dictate";
  session_->save_speech_recovery(run.id(), std::string(kOfflineDictationCancelledMessage),
                                 std::string(kCopyOriginalAction),
                                 end == LocalSessionEnd::kEngineStopped ? run.text : std::string(),
                                 mode, std::string(kOfflineDictationCancelledReason));
}

void FinishingPipeline::paste_command_result(Run& run) {
  const uint64_t sid = run.id();
  dictation_timing::TimingTable& timing = *run.timing;
  const command_mode::PreparedAnswer& prepared = *run.rich;
  const bool rich = prepared.document && !prepared.document->blocks.empty();
  log_info("",
           "[Paste] Injecting structured payload (plain=" + std::to_string(char_count(run.text)) +
               " chars, rich=" + (rich ? "true" : "false") + ")");
  std::optional<bridge::SessionStats> stats = session_->take_session_stats(sid, run.text);
  timing.set_dictation_timing_field(sid, "delivery", "paste_payload");
  timing.mark_dictation_stage(sid, "paste_inject_start");
  Result<void> pasted = services_.paste_rich_payload(rich_payload_of(prepared), run.display_name,
                                                     std::move(run.inputs.saved_clipboard));
  timing.mark_dictation_stage(sid, "paste_inject_requested");
  if (!pasted) {
    // As with dictated text: what the clipboard never took is kept for copying, with no
    // success cue and no "command-mode-pasted".
    timing.set_dictation_timing_field(sid, "outcome", "paste_failed");
    if (!cancelled(run)) {
      session_->save_speech_recovery(sid, std::string(kPasteFailedMessage),
                                     std::string(kCopyOriginalAction), run.text,
                                     std::string(kAssistantMode), std::string(kPasteFailedReason));
    }
    session_->end_stream_ready_tracking(sid);
    return;
  }
  timing.set_dictation_timing_field(sid, "outcome", "ok");
  (void)shell_.emit(kCommandModePastedEvent,
                    command_mode_pasted_payload(run.display_name, run.text));
  services_.play_sound_cue("success");
  if (stats) session_->emit_session_stats(*stats);
}

void FinishingPipeline::emit_pending_answer(Run& run) {
  const uint64_t sid = run.id();
  dictation_timing::TimingTable& timing = *run.timing;
  std::optional<bridge::SessionStats> stats;
  if (run.stats_instruction) stats = session_->take_session_stats(sid, *run.stats_instruction);
  const std::string_view mode = services_.follow_up_armed() ? "follow_up" : "initial";
  app::emit_dev_log(
      shell_, "[CommandMode] Emitting command-mode-answer event (mode=" + std::string(mode) + ", " +
                  std::to_string(run.answer->citations.size()) + " citations)");
  timing.set_dictation_timing_field(sid, "delivery", "answer");
  timing.mark_dictation_stage(sid, "answer_emitted");
  timing.set_dictation_timing_field(sid, "outcome", "ok");
  (void)shell_.emit(kCommandModeAnswerEvent,
                    command_mode_answer_payload(*run.answer, mode, !run.job.local));
  services_.play_sound_cue("success");
  if (stats) session_->emit_session_stats(*stats);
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

void PipelineFinishing::record_recent_dictation(RecentDictation record) {
  history_writer(history_)(std::move(record));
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
    Core& core, shell::Shell& shell, PasteWorker& paste, platform::ForegroundWindow& foreground,
    CuePlayer& cues, recent_history::RecentHistory& history,
    std::function<uint64_t()> asr_finalize_timeout_ms,
    std::function<std::optional<std::string>(uint64_t session_id)> session_app_name,
    std::function<std::string()> foreground_app_name) {
  auto cleanup = std::make_shared<dictation_style::CleanupApp>(dictation_style::CleanupApp{
      *core.account_gate, shell, session_app_name, foreground_app_name});
  auto command = std::make_shared<command_mode::CommandApp>(command_mode::CommandApp{
      .runtime = core.runtime,
      .clock = core.clock(),
      .shell = shell,
      .time_zone = core.environment.time_zone.get(),
      .post = command_mode::gate_command_post(core.account_gate, shell),
      .lookup_location =
          [&core] { return command_mode::lookup_ip_location_blocking(core.location_lookup()); },
      .dev_log = [&shell](std::string line) { app::emit_dev_log(shell, std::move(line)); },
  });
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
  // The local engine's cleanup, translation and edit.
  s.clean_up_transcript_locally = [&core, &shell](std::string_view text, uint64_t sid) {
    return offline::clean_up_transcript_locally(*core.offline, shell, text, sid);
  };
  s.translate_locally = [&core, &shell](std::string_view text, std::string_view target) {
    return offline::translate_locally(*core.offline, shell, text, target);
  };
  s.edit_selection_locally = [&core, &shell](std::string_view selection,
                                             std::string_view instruction,
                                             std::string_view app_name) {
    return offline::edit_selection_locally(*core.offline, shell, selection, instruction, app_name);
  };
  s.local_session_end = [&core](uint64_t sid) {
    const offline::Engine::EndedDictation ended = core.offline->ended_dictation();
    if (ended.session_id != sid) return LocalSessionEnd::kNotByTheEngine;
    return ended.keep_text ? LocalSessionEnd::kEngineStopped : LocalSessionEnd::kAccountChanged;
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
  s.foreground_app_name = std::move(foreground_app_name);
  s.focused_element_is_editable = [&foreground] {
    return foreground.focused_element_is_editable();
  };
  s.armed_follow_up = [&core] { return core.follow_up.armed_turns(); };
  s.follow_up_armed = [&core] { return core.follow_up.armed(); };
  s.run_command_mode = [command](const command_mode::CommandInput& input, std::stop_token abandon) {
    return command_mode::run_command_mode(*command, input, std::move(abandon));
  };
  s.paste_rich_payload = [&paste](const rich_clipboard::RichPastePayload& payload,
                                  std::string_view app_name,
                                  std::optional<rich_clipboard::ClipboardSnapshot> saved) {
    return paste.paste_rich_payload(payload, app_name, std::move(saved));
  };
  return s;
}

}  // namespace sondrel::dictation
