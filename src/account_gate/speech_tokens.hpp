#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account_gate/account_gate.hpp"
#include "account_gate/gate_config.hpp"
#include "account_gate/gated_requests.hpp"
#include "account_gate/mint_reply.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "dictation_timing/timing_table.hpp"
#include "shell/shell.hpp"

// Speech tokens for the realtime speech service: the mint request, the background prewarm that
// keeps one token ready for the next dictation, and the wait for a fresh credential after the
// service refused the current one.
namespace sondrel::account_gate {

inline constexpr std::string_view kMintFunction = "mint_elevenlabs_token";
inline constexpr std::string_view kMintPath = "/v1/dictation/token";
// The bound on a background mint.
inline constexpr std::chrono::seconds kPrewarmMintLimit{30};
inline constexpr std::string_view kTokenRefreshRequestedEvent = "account-token-refresh-requested";

// Where a configuration's mint goes: the product API's "/v1/dictation/token" in native mode,
// the functions backend's "mint_elevenlabs_token" otherwise, with the route's credentials.
using MintTarget = GateRoute;
MintTarget mint_target(const AccountGateConfig& config);
// "Cloudflare" in native mode, "Supabase" otherwise, for log lines and timing marks.
std::string_view mint_provider_label(const AccountGateConfig& config);
// The credential a mint carries (the capability in native mode, else the access token), which a
// refresh must replace.
std::optional<std::string> mint_bearer_token(const AccountGateConfig& config);

struct MintReply {
  int status = 0;
  MintElevenLabsTokenResponse reply;
};

// Sends the mint request for `config` (a snapshot) and gives the status with the parsed reply,
// whatever the status; a transport failure or a body that does not read as a mint reply is an
// error. No time-out of its own: a stop request on `stop` abandons the request.
Task<Result<MintReply>> send_token_mint_request(AccountGate& gate, AccountGateConfig config,
                                                std::stop_token stop = {});

// Remembers the handle and starts prewarm_refill for the gate's current generation on the
// runtime, unless the gate is incomplete or a refill already runs for that generation.
void schedule_token_prewarm(AccountGate& gate, shell::Shell& shell);

// Mints one token for `config` within 30 s and stores it in the prewarm slot, unless a fresh one
// for the generation is there already; logs the outcome and releases the prewarm claim. Never
// retries: a refused prewarm leaves the slot as it was.
Task<void> prewarm_refill(std::shared_ptr<AccountGate> gate, AccountGateConfig config,
                          uint64_t generation);

// Asks for a fresh credential (the native sign-in in native mode, the web UI through
// "account-token-refresh-requested" otherwise) and waits until the gate holds a route credential
// other than `previous`, at most `limit` on the gate's clock. Gives that credential, or nothing.
Task<std::optional<std::string>> request_access_token_refresh(AccountGate& gate,
                                                              shell::Shell& shell,
                                                              std::string previous,
                                                              Clock::Duration limit);

// Bounds of one on-demand token acquisition, on the gate's clock.
inline constexpr std::chrono::seconds kMintTimeout{30};
inline constexpr std::chrono::seconds kRefreshWait{6};
inline constexpr std::chrono::seconds kEarlyRefreshWindow{59};

// Error texts of acquire_speech_token besides the reasons a refusing service gives.
inline constexpr std::string_view kSessionChanged = "session_changed";
inline constexpr std::string_view kCapabilityExpired = "capability_expired";
inline constexpr std::string_view kMintTimedOut = "timeout";
inline constexpr std::string_view kMintReturnedNoToken = "mint_elevenlabs_token returned no token";
inline constexpr std::string_view kSignInBeforeDictating = "Sign in to Sondrel before dictating.";
inline constexpr std::string_view kMintFailedMessagePrefix =
    "Could not mint an ElevenLabs token with your Sondrel account: ";

// The speech token for the dictation being started: the prewarmed one when it fits, else one
// minted now under 30 s, after an early refresh of a credential that expires within 59 s, and
// once more after a 401 or 403 when a refresh yields a different bearer. Fails with one short
// text ("signed_out", "session_changed" whenever the gate moved to another session meanwhile,
// "capability_expired", "timeout", the request's error, the refusal's reason, or
// kMintReturnedNoToken), telling the web UI through "account-gate-message" where the user can
// act. Marks and fields go to the record of `timing`'s current session.
Task<Result<std::string>> acquire_speech_token(AccountGate& gate, shell::Shell& shell,
                                               dictation_timing::TimingTable& timing);

}  // namespace sondrel::account_gate
