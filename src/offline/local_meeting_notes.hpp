#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "shell/shell.hpp"

// Meeting summaries and questions on the local text model: making sure the signed-in account's
// engine runs a quality option that can do the work, and the one request form meeting AI sends.
// The prompts, the splitting of a transcript and the reading of the notes are meeting AI's; the
// caller holds a LocalActivityGuard for the whole job, so the idle unload leaves the engine be.
//
// Threads: both run as coroutines on the engine's runtime; neither holds the state lock across a
// start, a sleep or a request.
namespace sondrel::offline {

class Engine;

inline constexpr std::string_view kSignInToUseMeetings =
    "Sign in to use Meetings on this computer.";
inline constexpr std::string_view kLocalAiNotSetUpForSummaries =
    "Local AI isn't set up for summaries. Choose Natural or Polished in Vantor, or use Hybrid or "
    "Fully Cloud.";
inline constexpr std::string_view kLocalAiNotSetUp =
    "Local AI isn't set up. Set it up from Meetings, or choose Fully Cloud.";
inline constexpr std::string_view kLocalAiCouldNotStart =
    "Local AI couldn't start. Open Vantor to check it.";
inline constexpr std::string_view kLocalAiTookTooLong = "Local AI took too long to start.";
inline constexpr std::string_view kMeetingOutOfRoom =
    "The local model ran out of room for this meeting.";
inline constexpr std::string_view kMeetingEmptyResult = "The local model returned an empty result.";

// The wait for a start: this many checks of the phase, this far apart (about 600 s).
inline constexpr unsigned kMeetingStartChecks = 2400;
inline constexpr std::chrono::milliseconds kMeetingStartPause{250};
// How a failed notes request words its time-out, whatever limit the engine's timings set.
inline constexpr std::chrono::seconds kMeetingNotesTimeout{240};

// Succeeds once the engine is "ready": at once when the selected option already runs and
// qualifies (nothing is started or locked), else after starting the candidate option for meetings
// through the mode's own start (unless a start is under way) and waiting on the engine's clock.
// With `needs_text_model` only an option with a cleanup model or a direct one qualifies. Errors:
// kSignInToUseMeetings, kLocalAiNotSetUpForSummaries, kLocalAiNotSetUp, the start's refusal,
// kLocalAiCouldNotStart (the phase went "off" or "failed"), kLocalAiTookTooLong.
Task<Result<void>> local_meeting_chat(Engine& engine, shell::Shell& shell, bool needs_text_model);

// One chat request of `messages` to the text server with `max_tokens` as the answer limit and,
// when given, `schema` as the reply's JSON schema; the answer text, trimmed. The exchange has the
// timings' meeting-notes limit. A stop on `abandon` gives it up soon after. Errors: the server
// choice's refusal, local_model_error's texts worded with 240 seconds, kMeetingOutOfRoom,
// kMeetingEmptyResult. The request is counted in `local_requests_in_flight` until it ends, however
// it ends (an abandoned coroutine too).
Task<Result<std::string>> request_local_meeting_notes(Engine& engine, nlohmann::json messages,
                                                      std::optional<nlohmann::json> schema,
                                                      uint32_t max_tokens,
                                                      std::stop_token abandon = {});

}  // namespace sondrel::offline
