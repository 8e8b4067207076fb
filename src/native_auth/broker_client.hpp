#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/http_client.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "native_auth/records.hpp"

// How the native sign-in talks to the auth broker: one client configuration, the request log
// line, the reply checks, and the maps from broker replies to the short codes callers see.
namespace sondrel::native_auth {

inline constexpr std::string_view kLogTag = "native-auth";

inline constexpr std::string_view kInvalidAuthResponse = "invalid_auth_response";
inline constexpr std::string_view kReauthRequired = "reauth_required";
inline constexpr std::string_view kInvalidStoredCredential = "invalid_stored_credential";
inline constexpr std::string_view kLoginCancelled = "login_cancelled";

inline constexpr std::chrono::seconds kBrokerConnectTimeout{5};
inline constexpr std::chrono::seconds kBrokerRequestTimeout{12};

inline constexpr size_t kSessionReplyLimit = 4096;
inline constexpr size_t kCapabilityReplyLimit = 16384;

// What a broker request needs besides its own path and body. Built per procedure; a stop request
// on `stop` abandons the requests made with it (they fail as transport failures).
struct NativeAuthHttpClient {
  Runtime* runtime = nullptr;
  Clock* clock = nullptr;
  std::string base_url;  // no trailing "/"
  std::stop_token stop;
};

// The broker client: 5 s to connect, 12 s for a whole request, redirects handed back as they
// are. "native_auth_unavailable" when there is no broker address to send to.
Result<NativeAuthHttpClient> native_auth_http_client(Runtime& runtime, Clock& clock,
                                                     std::string_view base_url,
                                                     std::stop_token stop = {});

// A request to `path` of the broker, authorised with "Bearer {credential}" when one is given.
HttpRequest broker_request(const NativeAuthHttpClient& client, std::string method,
                           std::string_view path, std::string_view credential);

// "[{time}] [native-auth] operation={label} status={status} code={code} ms={ms}" on standard
// error, {ms} the whole milliseconds since `start` on `clock`.
void log_native_auth_request(const Clock& clock, std::string_view label, Clock::SteadyTime start,
                             std::string_view status, std::string_view code);

// "transport_timeout", "transport_connect" or "transport_failed"; log lines only.
std::string_view transport_error_code(const Error& error);

// The broker's "error" when it is one of the codes callers may see ("invalid_session" becomes
// "reauth_required"); "native_auth_unavailable" for anything else.
std::string account_error_code(const nlohmann::json& reply);
// The same with the codes only log lines carry ("not_found", "auth_unavailable",
// "upstream_unavailable", "session_refresh_required") looked up first.
std::string native_error_code(const nlohmann::json& reply);
// The reply of an account operation: the value for 2xx, "reauth_required" for 401, else
// account_error_code of it.
Result<nlohmann::json> account_reply_result(std::string_view operation, int status,
                                            const nlohmann::json& reply);

// A broker reply that passed the checks: any status, with its JSON body.
struct BrokerReply {
  int status = 0;
  std::string body;      // the text, for the strict record readers
  nlohmann::json value;  // the same parsed, for the error maps
};

// Sends `request` and checks the reply: a Content-Type of visible ASCII whose part before the
// first ";" is exactly "application/json" (checked before the status), a body of at most `limit`
// bytes, and a JSON body. Logs one line under `label`. A transport failure gives
// "native_auth_unavailable", a failed check "invalid_auth_response"; every status is a success.
Task<Result<BrokerReply>> send_broker_json_request(const NativeAuthHttpClient& client,
                                                   HttpRequest request, std::string label,
                                                   size_t limit);

// Whether a Content-Type is visible ASCII and its part before the first ";" is exactly
// "application/json".
bool is_json_content_type(std::optional<std::string_view> value);

// Sends a request whose 2xx reply is one record: the body text when the status is 2xx, the
// content type JSON, the body at most `limit` bytes and `accept` takes it. Logged under `label`
// with status "200" code "ok" on success, "none" and the transport code for a transport failure
// ("native_auth_unavailable"), "-" and the code otherwise: "reauth_required" for 401,
// "native_auth_unavailable" for another status, "invalid_auth_response" for a failed check.
// "native_auth_unavailable" comes with the code unavailable, which a caller may try again.
Task<Result<std::string>> send_broker_record_request(
    const NativeAuthHttpClient& client, HttpRequest request, std::string label, size_t limit,
    std::function<bool(std::string_view body)> accept);

// GET "/api/session" with the credential: the session of a usable reply (version 1, well-formed
// session); "reauth_required" for 401, "native_auth_unavailable" for a transport failure or
// another non-2xx status, "invalid_auth_response" for a reply that fails its checks.
Task<Result<Session>> fetch_native_session(const NativeAuthHttpClient& client,
                                           std::string credential);

}  // namespace sondrel::native_auth
