#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "native_auth/native_auth_state.hpp"
#include "native_auth/records.hpp"

// The named account operations of the auth broker and the account summary, both sent with the
// stored credential for the account signed in now.
namespace sondrel::native_auth {

inline constexpr size_t kAccountBodyLimit = 2097152;
inline constexpr size_t kAccountReplyLimit = 8388608;
inline constexpr size_t kSummaryReplyLimit = 32768;
inline constexpr size_t kTimeZoneMaxLength = 64;
inline constexpr std::string_view kInvalidRequest = "invalid_request";
inline constexpr std::string_view kRequestTooLarge = "request_too_large";
inline constexpr std::string_view kInvalidTimeZone = "invalid_time_zone";

// The operations that may be sent; every other name is refused.
bool is_account_operation(std::string_view operation);
// 1 to 64 of ASCII letters, digits, "_", "+", "-", "/".
bool is_valid_time_zone_argument(std::string_view time_zone);

// POST "/api/account/{operation}" with `body` (a JSON object, at most 2 MiB as compact text) for
// the cached session's user, or `expected_user` when given. The reply value for 2xx, else the
// code of account_reply_result; "login_cancelled" when the account changed while it ran.
Task<Result<nlohmann::json>> run_account_operation(std::shared_ptr<NativeAuthState> state,
                                                   std::string operation, nlohmann::json body,
                                                   std::optional<std::string> expected_user = {});

// The same, giving the 2xx reply's text, for callers whose strict readers refuse what the value
// loses (a repeated key).
Task<Result<std::string>> run_account_operation_text(std::shared_ptr<NativeAuthState> state,
                                                     std::string operation, nlohmann::json body,
                                                     std::optional<std::string> expected_user = {});

// GET "/api/account?timeZone=..": the summary of version 1.
Task<Result<AccountSummary>> native_auth_get_summary(std::shared_ptr<NativeAuthState> state,
                                                     std::string time_zone);

}  // namespace sondrel::native_auth
