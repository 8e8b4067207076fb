#pragma once

#include <memory>

#include "app/core.hpp"
#include "dictation/capture_thread.hpp"
#include "dictation/dictation_session.hpp"
#include "realtime_speech/speech_context.hpp"
#include "shell/shell.hpp"

// Plugs the realtime speech client into the dictation session: the capture's channel feeds the
// sender, the token comes from the core's account gate, and the session's final transcript
// raises the finalized-session mark that finishing waits for.
namespace sondrel::dictation {

// What a realtime session reaches of `session`; `session` outlives every speech task.
realtime_speech::DictationLink dictation_link(DictationSession& session);

// The shared context of the realtime sessions: the core's runtime, clock and gate, the speech
// service address from the core's service URLs. `core`, `shell` and `session` outlive it.
std::shared_ptr<const realtime_speech::SpeechContext> make_speech_context(
    Core& core, shell::Shell& shell, DictationSession& session);

// The cloud runner for make_engine_starter: one realtime session per accepted press.
CloudDictationRunner realtime_cloud_dictation_runner(
    std::shared_ptr<const realtime_speech::SpeechContext> context);

}  // namespace sondrel::dictation
