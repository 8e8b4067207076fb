#pragma once

#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "account_gate/account_gate.hpp"
#include "account_gate/gate_config.hpp"
#include "base/http_client.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "shell/shell.hpp"

// The requests sent to the product's cloud on behalf of the signed-in user, each built from the
// gate's current snapshot, so a credential refreshed through update_account_gate is used by the
// very next request. Every request goes out without following redirects.
namespace sondrel::account_gate {

inline constexpr std::string_view kSignedOutReason = "signed_out";
inline constexpr std::string_view kSignedOutServiceMessage =
    "Sign in to Sondrel before using this Sondrel service.";
inline constexpr std::string_view kMeetingsSignInAgain =
    "Sign in again to use Meetings in the cloud.";
inline constexpr std::string_view kWeatherSessionExpired = "weather_session_expired";

inline constexpr std::string_view kCloudflareLabel = "Cloudflare";
inline constexpr std::string_view kSupabaseLabel = "Supabase";

inline constexpr std::string_view kCleanupFunction = "cleanup_transcript";
inline constexpr std::string_view kCleanupPath = "/v1/dictation/cleanup";

// Where one named operation of a complete configuration goes.
struct GateRoute {
  bool native = false;
  std::string_view label;  // kCloudflareLabel for the native route, kSupabaseLabel otherwise
  std::string address;
  std::vector<HttpHeader> headers;  // the credentials
};

// The native route (the API base followed by `path`, the capability as bearer) whenever the
// configuration has a native API target; otherwise the functions backend's route for `function`
// ("apikey" and the access token as bearer).
GateRoute gate_route(const AccountGateConfig& config, std::string_view function,
                     std::string_view path);

// The error text of a refused status: the body's "detail", "reason" or "error" string, or the
// "code" (else "message") string of an "error" object, else "{function}_failed_{status}".
std::string gate_error_text(const nlohmann::json& body, std::string_view function, int status);

// "account-gate-message" {reason, message} to every window; a failed emit is ignored.
void emit_account_gate_message(shell::Shell& shell, std::string_view reason,
                               std::string_view message);

// An authorised JSON POST of `body` for the operation `function` (its native path `path`, which
// begins with "/"). Gives the reply's JSON value for a 2xx status, the gate_error_text of the
// reply for another status, and the HTTP client's or JSON reader's text when the exchange fails
// or the reply is not JSON (also told to the developer log as "dev-log"). With no complete
// configuration it tells the web UI to sign in and fails with "signed_out", sending nothing.
// No time-out of its own: a stop request on `stop` abandons the request.
Task<Result<nlohmann::json>> account_gate_post(AccountGate& gate, shell::Shell& shell,
                                               std::string function, std::string path,
                                               nlohmann::json body, std::stop_token stop = {});
// The same with the body already written as JSON text and sent as it is: a generic value would
// reorder the keys of a record whose order is fixed.
Task<Result<nlohmann::json>> account_gate_post_text(AccountGate& gate, shell::Shell& shell,
                                                    std::string function, std::string path,
                                                    std::string body_text,
                                                    std::stop_token stop = {});

// The cloud cleanup of a dictation: account_gate_post of "cleanup_transcript".
Task<Result<nlohmann::json>> request_cloud_cleanup(AccountGate& gate, shell::Shell& shell,
                                                   nlohmann::json body, std::stop_token stop = {});
// The same for a body already written as JSON text.
Task<Result<nlohmann::json>> request_cloud_cleanup_text(AccountGate& gate, shell::Shell& shell,
                                                        std::string body_text,
                                                        std::stop_token stop = {});

// A prepared, unsent request to the meetings API ("{api}/v1/meetings/{path}", `path` without a
// leading "/"); the caller adds body, headers and time-out. Only native configurations reach it.
Result<HttpRequest> meetings_api_request(const AccountGate& gate, std::string method,
                                         std::string_view path);

// A prepared, unsent GET of "{api}/v1/weather".
Result<HttpRequest> weather_api_request(const AccountGate& gate);

}  // namespace sondrel::account_gate
