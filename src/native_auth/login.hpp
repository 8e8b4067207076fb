#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "native_auth/broker_client.hpp"
#include "native_auth/native_auth_state.hpp"
#include "native_auth/records.hpp"
#include "shell/shell.hpp"

// Signing in through the system browser: an authorization-code exchange with PKCE against the
// auth broker, the browser coming back to a loopback listener of the attempt.
namespace sondrel::native_auth {

inline constexpr std::string_view kClientId = "sondrel-desktop";
inline constexpr std::string_view kPlatform = "windows";
inline constexpr std::string_view kBrowserUnavailable = "browser_unavailable";
inline constexpr std::string_view kLoginExpired = "login_expired";
inline constexpr std::chrono::seconds kSignInWaitLimit{600};
inline constexpr std::chrono::seconds kResultPageWriteLimit{2};
inline constexpr size_t kRedeemReplyLimit = 4096;

enum class LoginProvider { kGoogle, kApple };
std::string_view login_provider_name(LoginProvider provider);
// "google" or "apple"; anything else is the bridge's argument error for "provider".
Result<LoginProvider> read_provider_argument(std::string_view provider);

// The secrets of one attempt: the code verifier and the state (each 32 random bytes as unpadded
// base64url, 43 characters) and the S256 challenge of the verifier.
struct PkceValues {
  std::string code_verifier;
  std::string state;
  std::string code_challenge;
};
Result<PkceValues> make_pkce_values();
// Unpadded base64url of SHA-256 over the verifier's ASCII bytes.
std::string code_challenge_of(std::string_view code_verifier);

// "{broker}/auth/native?client=..&provider=..&platform=..&deviceId=..&state=..&codeChallenge=..
// &codeChallengeMethod=S256&redirectUri=..", every pair form-encoded; "native_auth_unavailable"
// when the broker address does not parse.
Result<std::string> authorize_url(std::string_view broker_url, LoginProvider provider,
                                  std::string_view device_id, const PkceValues& pkce,
                                  std::string_view redirect_uri);

// POST "/api/native/redeem" (no credential), sent a second time at once when the first ends with
// "native_auth_unavailable"; the credential and session of a reply that passes its checks.
Task<Result<RedeemReply>> redeem_sign_in_code(const NativeAuthHttpClient& client,
                                              const RedeemRequest& request);

// Starts a sign-in attempt and answers its id at once (or the id of the attempt already pending).
// The attempt's task opens the sign-in page through the shell's URL opener, waits up to 600 s for
// the browser at the loopback listener, redeems the code, stores the credential and commits the
// session; the web UI learns the end from "native-auth://state" (at most one event per attempt).
Task<Result<BeginLoginReply>> native_auth_begin_login(std::shared_ptr<NativeAuthState> state,
                                                      shell::Shell* shell, std::string provider);

// Ends the pending attempt with one "cancelled" event; nothing when none is pending.
Task<Result<void>> native_auth_cancel_login(std::shared_ptr<NativeAuthState> state,
                                            shell::Shell* shell);

}  // namespace sondrel::native_auth
