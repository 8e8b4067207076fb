#include "account_gate/speech_tokens.hpp"

#include <utility>

#include "base/async/with_timeout.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace sondrel::account_gate {
namespace {

constexpr std::string_view kGateTag = "AccountGate";
constexpr std::string_view kPrewarmTag = "Prewarm";

uint64_t whole_ms(Clock::Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string mint_body(const std::string& time_zone) {
  JsonWriter writer;
  writer.begin_object();
  writer.field("time_zone", time_zone);
  writer.end_object();
  return writer.take_text();
}

// Releases the prewarm claim however the refill ends, so a failure never blocks later prewarms
// of the same generation.
struct PrewarmClaim {
  std::shared_ptr<AccountGate> gate;
  uint64_t generation;
  ~PrewarmClaim() { gate->finish_prewarm(generation); }
};

int64_t unix_seconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch())
      .count();
}

// Why a mint with an HTTP status outside 200..299 was refused.
std::string mint_failure_reason(int status, const MintElevenLabsTokenResponse& reply) {
  if (reply.reason) return *reply.reason;
  if (std::optional<std::string> error = mint_error_text(reply.error)) return *error;
  if (reply.detail) return *reply.detail;
  return "mint_failed_" + std::to_string(status);
}

// True when the gate still holds the session of `base`: a complete configuration of the same
// generation, user and mode.
bool still_same_session(const AccountGate& gate, const AccountGateConfig& base) {
  std::optional<AccountGateConfig> now = gate.account_gate_snapshot();
  return now && same_gate_session(*now, base);
}

}  // namespace

MintTarget mint_target(const AccountGateConfig& config) {
  return gate_route(config, kMintFunction, kMintPath);
}

std::string_view mint_provider_label(const AccountGateConfig& config) {
  return is_native_mode(config) ? kCloudflareLabel : kSupabaseLabel;
}

std::optional<std::string> mint_bearer_token(const AccountGateConfig& config) {
  return route_bearer(config);
}

Task<Result<MintReply>> send_token_mint_request(AccountGate& gate, AccountGateConfig config,
                                                std::stop_token stop) {
  MintTarget target = mint_target(config);
  if (!is_credential_safe_address(target.address)) {
    co_return make_error(std::string(gate_config_fault_name(GateConfigFault::kInsecureAddress)));
  }
  HttpRequest request("POST", std::move(target.address));
  request.headers = std::move(target.headers);
  if (target.native) {
    auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           gate.clock().system_now().time_since_epoch())
                           .count();
    request.headers.push_back(
        {"Idempotency-Key", "mint-" + std::to_string(since_epoch < 0 ? 0 : since_epoch)});
    request.headers.push_back({"X-Sondrel-Platform", "windows"});
  }
  request.body = JsonBody{mint_body(gate.time_zone_name())};
  request.follow_redirects = false;
  request.is_cancelled = [stop] { return stop.stop_requested(); };

  Result<HttpResponse> response = co_await http_send(gate.runtime(), std::move(request));
  if (!response) co_return make_error(response.error().message);
  Result<MintElevenLabsTokenResponse> reply = read_mint_token_response(response->body);
  if (!reply) co_return make_error(std::move(reply.error()));
  co_return MintReply{response->status, std::move(*reply)};
}

void schedule_token_prewarm(AccountGate& gate, shell::Shell& shell) {
  gate.remember_gate_app_handle(shell);
  std::optional<AccountGateConfig> claimed = gate.claim_prewarm();
  if (!claimed) return;
  uint64_t generation = claimed->generation;
  gate.runtime().spawn(prewarm_refill(gate.shared_from_this(), std::move(*claimed), generation));
}

Task<void> prewarm_refill(std::shared_ptr<AccountGate> gate, AccountGateConfig config,
                          uint64_t generation) {
  PrewarmClaim claim{gate, generation};
  Clock& clock = gate->clock();
  Clock::SteadyTime start = clock.steady_now();
  if (gate->has_fresh_prewarmed_token(config, generation)) co_return;

  auto mint = [&gate, &config](std::stop_token stop) {
    return send_token_mint_request(*gate, config, std::move(stop));
  };
  Result<Result<MintReply>> sent = co_await with_timeout(clock, mint, kPrewarmMintLimit);
  std::string outcome;
  if (!sent) {
    outcome = "timeout";
  } else if (!*sent) {
    outcome = "request_failed";
  } else if (int status = (*sent)->status; status < 200 || status > 299) {
    outcome = mint_refusal_text(status, (*sent)->reply);
  } else if (!(*sent)->reply.token || (*sent)->reply.token->empty()) {
    outcome = "no_token";
  } else {
    // A success even when the gate moved meanwhile and the store declines.
    gate->store_prewarmed_token(config, (*sent)->reply);
    log_info(kPrewarmTag,
             "refill succeeded elapsed_ms=" + std::to_string(whole_ms(clock.steady_now() - start)));
    co_return;
  }
  log_failure(kPrewarmTag, "refill failed reason=" + outcome);
}

Task<std::optional<std::string>> request_access_token_refresh(AccountGate& gate,
                                                              shell::Shell& shell,
                                                              std::string previous,
                                                              Clock::Duration limit) {
  Clock& clock = gate.clock();
  Clock::SteadyTime start = clock.steady_now();
  log_info(kGateTag, "access token refresh requested");
  std::optional<AccountGateConfig> snapshot = gate.account_gate_snapshot();
  if (snapshot && is_native_mode(*snapshot)) {
    // The capability in use was refused, so the cached one must not come back.
    gate.start_native_dictation_prepare(shell, true);
  } else {
    (void)shell.emit(kTokenRefreshRequestedEvent, "{}");
  }

  // Made before the first look, so that an update between a look and the wait is not missed.
  Watch<uint64_t>::Receiver changes = gate.gate_token_changed();
  for (;;) {
    Clock::Duration elapsed = clock.steady_now() - start;
    if (elapsed >= limit) break;
    Clock::Duration remaining = limit - elapsed;
    if (std::optional<AccountGateConfig> now = gate.account_gate_snapshot()) {
      const std::optional<std::string>& credential = route_bearer(*now);
      if (credential && *credential != previous) {
        log_info(kGateTag, "access token refresh succeeded elapsed_ms=" +
                               std::to_string(whole_ms(clock.steady_now() - start)));
        co_return *credential;
      }
    }
    auto wait = [&changes](std::stop_token stop) { return changes.changed(std::move(stop)); };
    Result<bool> woke = co_await with_timeout(clock, wait, remaining);
    if (woke && !*woke) break;  // the gate is going away
  }
  log_info(kGateTag, "access token refresh timed out elapsed_ms=" +
                         std::to_string(whole_ms(clock.steady_now() - start)));
  co_return std::nullopt;
}

namespace {

// One on-demand acquisition. The record is looked up at each step: a newer dictation may have
// begun meanwhile.
struct TokenAcquisition {
  AccountGate& gate;
  shell::Shell& shell;
  dictation_timing::TimingTable& timing;
  std::optional<AccountGateConfig> snapshot;  // the session the token is for
  bool refreshed = false;                     // the credential was refreshed on the way

  void mark(std::string_view stage) const {
    timing.mark_dictation_stage(timing.current_timing_session(), stage);
  }
  void field(std::string_view key, std::string_view value) const {
    timing.set_dictation_timing_field(timing.current_timing_session(), key, value);
  }
  // Moves to the gate's current configuration, which must still be the same session.
  Result<void> follow_refresh() {
    std::optional<AccountGateConfig> now = gate.account_gate_snapshot();
    if (!now || !same_gate_session(*now, *snapshot)) return session_changed();
    snapshot = std::move(now);
    return {};
  }
  static tl::unexpected<Error> session_changed() {
    return make_error(kSessionChanged, ErrorCode::superseded);
  }
};

// The prewarmed token when it fits; nothing on a miss, which is logged and recorded; the
// session_changed error when the gate moved to another session.
Result<std::optional<std::string>> take_prewarm(TokenAcquisition& a) {
  Result<PrewarmHit> take = a.gate.take_prewarmed_token(*a.snapshot);
  if (take) {
    a.field("prewarm", "hit");
    a.field("prewarm_age_ms", std::to_string(take->age_ms));
    a.mark("prewarm_hit");
    log_info(kPrewarmTag, "hit age_ms=" + std::to_string(take->age_ms));
    return std::move(take->token);
  }
  if (take.error().code == ErrorCode::superseded) return TokenAcquisition::session_changed();
  a.field("prewarm", "miss");
  a.field("prewarm_miss_reason", take.error().message);
  a.mark("prewarm_miss");
  log_info(kPrewarmTag, "miss reason=" + take.error().message);
  return std::nullopt;
}

// A credential that expires within kEarlyRefreshWindow is refreshed before the mint.
Task<Result<void>> refresh_expiring_credential(TokenAcquisition& a) {
  const AccountGateConfig& snapshot = *a.snapshot;
  if (!snapshot.expires_at ||
      *snapshot.expires_at - unix_seconds(a.gate.clock()) > kEarlyRefreshWindow.count()) {
    co_return Result<void>();
  }
  a.mark("capability_refresh_start");
  std::optional<std::string> fresh = co_await request_access_token_refresh(
      a.gate, a.shell, mint_bearer_token(snapshot).value_or(""), kRefreshWait);
  if (fresh) {
    a.refreshed = true;
    SONDREL_CO_TRY(a.follow_refresh());
  }
  a.mark("capability_refresh_complete");
  a.field("capability_refreshed", a.refreshed ? "true" : "false");
  co_return Result<void>();
}

// A native capability past its expiry is not sent to the mint at all.
Result<void> check_capability_life(const TokenAcquisition& a) {
  const AccountGateConfig& snapshot = *a.snapshot;
  if (!snapshot.native_broker || !snapshot.expires_at ||
      unix_seconds(a.gate.clock()) < *snapshot.expires_at) {
    return {};
  }
  a.field("mint_skipped", kCapabilityExpired);
  log_failure(kGateTag, "mint skipped reason=capability_expired");
  emit_account_gate_message(
      a.shell, "token_mint_failed",
      std::string(kMintFailedMessagePrefix) + std::string(kCapabilityExpired));
  return make_error(kCapabilityExpired);
}

struct MintOutcome {
  Result<Result<MintReply>> sent;  // the outer error: the mint time-out passed
  int attempts = 1;
};

// The mint under kMintTimeout, and once more after a 401 or 403 when no refresh happened yet
// and one yields a different bearer.
Task<Result<MintOutcome>> mint_with_retry(TokenAcquisition& a) {
  auto mint = [&a](std::stop_token stop) {
    return send_token_mint_request(a.gate, *a.snapshot, std::move(stop));
  };
  Clock& clock = a.gate.clock();
  Result<Result<MintReply>> first = co_await with_timeout(clock, mint, kMintTimeout);
  MintOutcome outcome{std::move(first)};
  const Result<Result<MintReply>>& sent = outcome.sent;
  if (!sent || !*sent || ((*sent)->status != 401 && (*sent)->status != 403) || a.refreshed) {
    co_return outcome;
  }
  std::string bearer = mint_bearer_token(*a.snapshot).value_or("");
  std::optional<std::string> fresh =
      co_await request_access_token_refresh(a.gate, a.shell, bearer, kRefreshWait);
  if (fresh && *fresh != bearer) {
    SONDREL_CO_TRY(a.follow_refresh());
    outcome.attempts = 2;
    outcome.sent = co_await with_timeout(clock, mint, kMintTimeout);
  }
  co_return outcome;
}

// The token of a finished mint, or why there is none, logged under `provider`.
Result<std::string> token_of_mint(const TokenAcquisition& a, const std::string& provider,
                                  const MintOutcome& outcome, const std::string& elapsed) {
  auto refuse = [&a](const std::string& reason) -> Result<std::string> {
    emit_account_gate_message(a.shell, "token_mint_failed",
                              std::string(kMintFailedMessagePrefix) + reason);
    return make_error(reason);
  };
  const std::string failed = "mint_elevenlabs_token failed elapsed_ms=" + elapsed;
  const Result<Result<MintReply>>& sent = outcome.sent;
  if (!sent) {
    log_failure(provider, failed + " reason=timeout");
    return refuse(std::string(kMintTimedOut));
  }
  if (!*sent) {
    log_failure(provider, failed + " error=" + sent->error().message);
    return refuse(sent->error().message);
  }
  const MintReply& reply = **sent;
  if (reply.status < 200 || reply.status > 299) {
    std::string reason = mint_failure_reason(reply.status, reply.reply);
    log_failure(provider, failed + " status=" + std::to_string(reply.status) + " reason=" + reason);
    return refuse(reason);
  }
  if (!reply.reply.token || reply.reply.token->empty()) {
    log_failure(provider, failed + " reason=no_token");
    return make_error(kMintReturnedNoToken);
  }
  log_info(provider, "mint_elevenlabs_token succeeded elapsed_ms=" + elapsed +
                         " attempt=" + std::to_string(outcome.attempts) + " source=cold");
  return *reply.reply.token;
}

}  // namespace

Task<Result<std::string>> acquire_speech_token(AccountGate& gate, shell::Shell& shell,
                                               dictation_timing::TimingTable& timing) {
  TokenAcquisition a{gate, shell, timing, std::nullopt};
  gate.remember_gate_app_handle(shell);
  a.snapshot = gate.account_gate_snapshot();
  if (!a.snapshot) {
    emit_account_gate_message(shell, kSignedOutReason, kSignInBeforeDictating);
    co_return make_error(kSignedOutReason);
  }
  gate.note_dictation_gate_use();

  Result<std::optional<std::string>> prewarmed = take_prewarm(a);
  std::optional<std::string> hit = SONDREL_CO_TRY(std::move(prewarmed));
  if (hit) co_return std::move(*hit);

  Result<void> refresh = co_await refresh_expiring_credential(a);
  SONDREL_CO_TRY(std::move(refresh));
  if (!still_same_session(gate, *a.snapshot)) co_return TokenAcquisition::session_changed();
  SONDREL_CO_TRY(check_capability_life(a));

  a.mark("token_request_start");
  const std::string provider(mint_provider_label(*a.snapshot));
  a.field("mint_target", ascii_lowercase(provider));
  log_info(provider, "mint_elevenlabs_token request starting");
  Clock& clock = gate.clock();
  Clock::SteadyTime mint_start = clock.steady_now();
  Result<MintOutcome> minted = co_await mint_with_retry(a);
  MintOutcome outcome = SONDREL_CO_TRY(std::move(minted));

  const std::string elapsed = std::to_string(whole_ms(clock.steady_now() - mint_start));
  a.mark("token_request_complete");
  a.field("token_mint_ms", elapsed);
  a.field("token_mint_attempts", std::to_string(outcome.attempts));
  if (!still_same_session(gate, *a.snapshot)) co_return TokenAcquisition::session_changed();
  co_return token_of_mint(a, provider, outcome, elapsed);
}

}  // namespace sondrel::account_gate
