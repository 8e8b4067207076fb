#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "command_mode/command_context.hpp"
#include "command_mode/command_reply.hpp"
#include "command_mode/command_request.hpp"
#include "platform/time_zone.hpp"
#include "shell/shell.hpp"

namespace sondrel::account_gate {
class AccountGate;
}

// One spoken command sent to the command service and its reply read into a CommandReply.
namespace sondrel::command_mode {

// Without a deadline a stalled service would hold the finishing thread, and with it the user's
// saved clipboard, for ever.
inline constexpr std::chrono::seconds kCommandRequestDeadline{60};
inline constexpr size_t kInstructionPreviewChars = 120;
inline constexpr std::string_view kRouteNoSelection = "compose-or-answer (no selection)";
inline constexpr std::string_view kRouteSelection = "rewrite-or-answer (selection present)";
inline constexpr std::string_view kCommandFailedPrefix = "command_mode_chat failed: ";

// The one exchange with the command service: the body's JSON text in, the reply's JSON value
// out, or the error text. A stop request on the token abandons it.
using CommandPost =
    std::function<Task<Result<nlohmann::json>>(std::string body_text, std::stop_token stop)>;

// The exchange through the account gate: "/v1/command", operation "command_mode_chat". `shell`
// outlives every request; the gate is kept alive by an abandoned one.
CommandPost gate_command_post(std::shared_ptr<account_gate::AccountGate> gate, shell::Shell& shell);

// What a command reaches of the application; everything referred to outlives the call.
struct CommandApp {
  Runtime& runtime;               // runs the exchange
  Clock& clock;                   // the date and time header, the round trip and the deadline
  shell::Shell& shell;            // the settings store (profile, finance provider)
  platform::TimeZone* time_zone;  // null: the zone reads as "local"
  CommandPost post;
  LocationLookupFn lookup_location;  // waited for when the request wants a location
  // A developer log line (console and "dev-log"), for every "[CommandMode]" line.
  std::function<void(std::string line)> dev_log;
  Clock::Duration request_deadline = kCommandRequestDeadline;
};

// Gathers the context, sends the command and reads the reply. Blocks the calling plain thread
// (never a runtime worker) for the location lookup and the exchange, which fails with
// "command_mode_chat failed: timed out" once the deadline has passed and with "command_mode_chat
// failed: cancelled" (code cancelled) soon after a stop request on `abandon`; an abandoned
// exchange is told to stop and winds down on its own. Any other failure of the exchange is
// "command_mode_chat failed: {its text}"; a reply without "answer" or "paste" as its action is
// "command_mode_chat returned an invalid action envelope".
Result<CommandReply> run_command_mode(const CommandApp& app, const CommandInput& input,
                                      std::stop_token abandon = {});

}  // namespace sondrel::command_mode
