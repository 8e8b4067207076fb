#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "account_gate/account_gate.hpp"
#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "dictation_timing/timing_table.hpp"
#include "shell/shell.hpp"

namespace sondrel::realtime_speech {

// What a realtime session reaches of the dictation session. Each may be called from a runtime
// thread and must not wait.
struct DictationLink {
  std::function<bool()> is_dictation_recording;
  std::function<void(uint64_t session_id)> mark_stream_ready;
  // Appends to the segments of `session_id` only; another session's list is never touched.
  std::function<void(uint64_t session_id, std::string text)> push_transcript_segment;
  // Atomic maximum of the finalized-session mark.
  std::function<void(uint64_t session_id)> raise_finalized_session;
};

// Everything the realtime sessions of the process share; it outlives every session task.
struct SpeechContext {
  Runtime& runtime;
  Clock& clock;
  shell::Shell& shell;
  std::shared_ptr<account_gate::AccountGate> gate;
  dictation_timing::TimingTable& timing;
  DictationLink dictation;
  // Scheme and host of the speech service: "wss://..." anywhere, "ws://" to a loopback host only.
  std::string service_base;
};

// The text alone as a "dev-log" event; a failed emit is ignored.
void emit_dev_log_event(const SpeechContext& context, std::string_view text);

}  // namespace sondrel::realtime_speech
