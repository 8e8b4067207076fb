#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.hpp"
#include "base/result.hpp"
#include "bridge/payloads.hpp"
#include "command_mode/command_context.hpp"
#include "command_mode/follow_up.hpp"
#include "command_mode/visual_card.hpp"

// The command service's request body and the reading of its reply (the action envelope).
namespace sondrel::command_mode {

inline constexpr std::string_view kCommandPath = "/v1/command";
inline constexpr std::string_view kCommandOperation = "command_mode_chat";
inline constexpr std::string_view kSurfaceCommandMode = "desktop.command_mode";
inline constexpr std::string_view kSurfaceFollowUp = "desktop.follow_up";
inline constexpr std::string_view kKindCompose = "compose";
inline constexpr std::string_view kKindFollowUp = "followUp";
inline constexpr std::string_view kFollowUpAppName = "FollowUp";
inline constexpr std::string_view kInvalidEnvelope =
    "command_mode_chat returned an invalid action envelope";
inline constexpr std::string_view kMarketDataErrorTitle = "Market data error";
inline constexpr std::string_view kUnknownModel = "unknown";

using Citation = bridge::Citation;

// The body's "context". Keys in ascending byte order; every key is always written, null where
// there is no value.
struct CommandRequestContext {
  std::string app_name;  // as passed, not trimmed
  std::string context_header;
  std::string finance_provider;
  std::optional<std::string> location_context_message;
  std::optional<std::string> profile_message;
  std::optional<SearchLocation> search_location;
  std::string surface;
  std::string target_app_header;
  bool operator==(const CommandRequestContext&) const = default;
};
template <typename V>
void visit_fields(V& v, CommandRequestContext& context) {
  v("appName", context.app_name);
  v("contextHeader", context.context_header);
  v("financeProvider", context.finance_provider);
  v("locationContextMessage", context.location_context_message);
  v("profileMessage", context.profile_message);
  v("searchLocation", context.search_location);
  v("surface", context.surface);
  v("targetAppHeader", context.target_app_header);
}

// The request body, keys in ascending byte order.
struct CommandRequestBody {
  CommandRequestContext context;
  std::string instruction;
  std::string kind;
  std::vector<ConversationTurn> prior_turns;
  std::string selection;
  bool operator==(const CommandRequestBody&) const = default;
};
template <typename V>
void visit_fields(V& v, CommandRequestBody& body) {
  v("context", body.context);
  v("instruction", body.instruction);
  v("kind", body.kind);
  v("priorTurns", body.prior_turns);
  v("selection", body.selection);
}

// What the pipeline hands a command.
struct CommandInput {
  std::string selection;    // empty when nothing was selected (always for a follow-up)
  std::string instruction;  // as transcribed
  std::string app_name;     // "FollowUp" for a follow-up
  bool follow_up = false;
  std::vector<ConversationTurn> prior_turns;  // sent for a follow-up only
};

// The body for `input` with the context texts already formed; the instruction and the selection
// go unchanged, and only a follow-up carries prior turns.
CommandRequestBody build_command_request_body(const CommandInput& input,
                                              const ContextHeader& header,
                                              std::string_view finance_provider,
                                              std::optional<std::string> profile_message,
                                              LocationContext location);

enum class CommandAction { answer, paste };

// The reply as read by key: unknown keys ignored, a value of the wrong type counts as absent.
struct CommandEnvelope {
  CommandAction action = CommandAction::answer;
  std::string text;                 // "markdown", else "text", else "plain_text" of the text holder
  std::vector<Citation> citations;  // empty when any is unreadable
  // Envelope's "cards", else the text holder's; empty when unreadable. With a finance chart
  // among them, notices titled exactly "Market data error" are dropped.
  std::vector<VisualCard> cards;
  std::optional<std::string> source_url;  // never empty
  std::string model;                      // "unknown" when absent
  std::optional<uint64_t> latency_ms;     // only a non-negative integer
};

// Reads the service's reply; fails with "command_mode_chat returned an invalid action envelope"
// unless "action" is exactly "answer" or "paste". A present "payload" (of any type) is the only
// text holder; without one the envelope itself is.
Result<CommandEnvelope> read_command_envelope(const nlohmann::json& envelope);

// Whether a weather card alone carries an answer (a weather card and no finance chart), whose
// text is then left empty.
bool weather_card_carries_answer(const std::vector<VisualCard>& cards);

}  // namespace sondrel::command_mode
