#pragma once

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "offline/local_context.hpp"
#include "shell/shell.hpp"

// Local cleanup of a finished dictation on the local text model, and the single-pass request of
// a direct pipeline, both from one compiled-in chat template. Snippet triggers travel as
// placeholders the model must copy, dictionary spellings are forced before and after, and any
// failure keeps the transcript; nothing is ever sent online.
namespace sondrel::offline {

class Engine;

inline constexpr std::string_view kReferenceMarker = "__SONDREL_REFERENCE_JSON__";
inline constexpr std::string_view kTranscriptMarker = "__SONDREL_TRANSCRIPT__";
inline constexpr std::string_view kInvalidCleanupTemplate = "Invalid cleanup template";
inline constexpr std::string_view kInvalidPersonalizationTemplate =
    "Invalid personalization template";
inline constexpr std::string_view kInvalidTranscriptTemplate = "Invalid transcript template";
inline constexpr std::string_view kCleanupDidNotFinish =
    "Local dictation did not finish. Your original words were kept.";
inline constexpr std::string_view kCleanupInvalidResult =
    "Local cleanup returned an invalid result.";
inline constexpr std::string_view kCleanupChangedPlaceholder =
    "Cleanup changed a snippet placeholder.";
inline constexpr std::string_view kCleanupFallbackNotice =
    " Keeping the transcript with exact dictionary matches and snippets; nothing was sent online.";

// The template as compiled in: a JSON array of the system and the user message.
std::string_view compiled_in_cleanup_template();

// The two messages with the first reference marker replaced by the compact reference and the
// first transcript marker after it by the transcript. Errors: the JSON parser's message,
// kInvalidCleanupTemplate, kInvalidPersonalizationTemplate, kInvalidTranscriptTemplate.
Result<nlohmann::json> build_cleanup_messages(
    std::string_view transcript, const nlohmann::json& reference,
    std::string_view cleanup_template = compiled_in_cleanup_template());

// The cleaned text from the text server, trimmed; its refusal, the template's fault, the
// request's message, kCleanupDidNotFinish or kCleanupInvalidResult otherwise. Counted in
// local_requests_in_flight while it runs.
Task<Result<std::string>> request_local_cleanup(
    Engine& engine, std::string text, nlohmann::json reference,
    std::string cleanup_template = std::string(compiled_in_cleanup_template()));

// The text to paste for a local dictation; blocks until the local request has ended. Never
// fails: every failure shows the offline notice "{M} Keeping the transcript…" and gives the
// transcript with exact dictionary matches and snippets. A pipeline without a cleanup model
// (not direct) gives the transcript unchanged, and a session whose text came from the
// single-pass request only gets its snippets back.
std::string clean_up_transcript_locally(
    Engine& engine, shell::Shell& shell, std::string_view transcript, uint64_t session_id,
    std::string_view cleanup_template = compiled_in_cleanup_template());

// The single-pass recognition body of a direct pipeline: the audio, then a prompt of eight
// fixed sentences, the template's "Cleanup level:" line, the reference with "snippetTriggers"
// and the language hint.
Result<nlohmann::json> build_direct_request(
    std::string_view wav, const LocalContext& context,
    std::string_view cleanup_template = compiled_in_cleanup_template());

}  // namespace sondrel::offline
