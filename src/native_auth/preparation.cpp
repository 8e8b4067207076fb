#include "native_auth/preparation.hpp"

#include <algorithm>
#include <utility>

#include "account_gate/gate_config.hpp"
#include "account_gate/rfc3339.hpp"
#include "base/async/with_timeout.hpp"
#include "base/log.hpp"
#include "base/startup_marks.hpp"
#include "native_auth/account_operations.hpp"
#include "native_auth/auth_callback_server.hpp"
#include "native_auth/broker_client.hpp"
#include "native_auth/capability.hpp"
#include "native_auth/login.hpp"
#include "native_auth/session.hpp"

namespace sondrel::native_auth {
namespace {

constexpr size_t kClientLogValueMaxLength = 48;

std::string_view safe_client_log_value(std::string_view value) {
  if (value.empty() || value.size() > kClientLogValueMaxLength) return "other";
  for (char c : value) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return "other";
  }
  return value;
}

void log_budget_timeout() {
  log_failure(kLogTag, "operation=preparation status=none code=budget_timeout");
}

}  // namespace

Task<Result<std::shared_ptr<AsyncMutex>>> capability_lock_for_generation(NativeAuthState& state,
                                                                         uint64_t expected,
                                                                         std::stop_token stop) {
  AsyncMutex::Guard slot = co_await state.capability_slot_lock.lock(std::move(stop));
  SONDREL_CO_TRY(ensure_generation(state, expected));
  if (state.capability_slot_generation != expected) {
    // Holders of the old lock keep it; it dies with the last of them.
    state.capability_lock = std::make_shared<AsyncMutex>();
    state.capability_slot_generation = expected;
  }
  co_return state.capability_lock;
}

Task<Result<Capability>> bootstrap_capability(std::shared_ptr<NativeAuthState> state,
                                              uint64_t expected, std::stop_token stop) {
  Result<std::shared_ptr<AsyncMutex>> lock =
      co_await capability_lock_for_generation(*state, expected, stop);
  std::shared_ptr<AsyncMutex> capability_lock = SONDREL_CO_TRY(std::move(lock));
  AsyncMutex::Guard held = co_await capability_lock->lock(stop);
  SONDREL_CO_TRY(ensure_generation(*state, expected));
  EnsureOptions options{false, stop};
  Result<std::pair<Session, Capability>> ensured =
      co_await ensure_capability(*state, expected, std::move(options));
  co_return std::move(SONDREL_CO_TRY(std::move(ensured)).second);
}

Task<Result<void>> prepare_dictation(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                                     uint64_t expected, PrepareOptions options) {
  Clock& clock = *state->services.clock;
  Result<std::shared_ptr<AsyncMutex>> lock =
      co_await capability_lock_for_generation(*state, expected, options.stop);
  std::shared_ptr<AsyncMutex> capability_lock = SONDREL_CO_TRY(std::move(lock));
  AsyncMutex::Guard held = co_await capability_lock->lock(options.stop);
  SONDREL_CO_TRY(ensure_generation(*state, expected));

  EnsureOptions ensure_options{options.force, options.stop};
  Result<std::pair<Session, Capability>> ensured =
      co_await ensure_capability(*state, expected, std::move(ensure_options));
  auto [session, capability] = SONDREL_CO_TRY(std::move(ensured));
  CapabilityCheck check =
      SONDREL_CO_TRY(verify_capability(capability, session, clock.system_now()));

  {
    AsyncMutex::Guard transition = co_await state->transition_lock.lock(options.stop);
    {
      AsyncMutex::Guard cache = co_await state->cache_lock.lock(options.stop);
      const std::optional<Session>& cached = state->cache.session;
      if (state->auth_generation.load() != expected || !cached ||
          cached->user.id != session.user.id ||
          cached->generation != capability.session_generation) {
        co_return make_error(std::string(kLoginCancelled));
      }
    }
    if (state->services.offline_account_changed) {
      state->services.offline_account_changed(shell, session.user.id);
    }
    account_gate::AccountGateConfig config;
    config.native_broker = true;
    config.user_id = session.user.id;
    config.sondrel_api_url = state->services.api_url ? state->services.api_url() : std::string();
    config.sondrel_capability = capability.capability;
    config.expires_at = check.expires_at;
    state->services.gate->update_account_gate(std::move(config));
  }

  schedule_capability_refresh(state, shell, expected, capability);
  co_return Result<void>();
}

Task<void> run_dictation_preparation(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                                     uint64_t generation, bool force) {
  Clock& clock = *state->services.clock;
  Clock::SteadyTime start = clock.steady_now();
  auto work = [&](std::stop_token stop) {
    return prepare_dictation(state, shell, generation, PrepareOptions{force, std::move(stop)});
  };
  Result<Result<void>> timed = co_await with_timeout(clock, work, kPreparationBudget);
  Result<void> outcome;
  if (!timed) {
    log_budget_timeout();
    outcome = make_error(std::string(kNativeAuthUnavailable));
  } else {
    outcome = std::move(*timed);
  }
  log_native_auth_request(clock, "prepare_dictation", start, "-",
                          outcome ? std::string("ok") : outcome.error().message);
  if (!outcome) log_failure(kLogTag, "dictation preparation failed: " + outcome.error().message);
}

void start_dictation_preparation(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                                 uint64_t generation, bool force) {
  Runtime& runtime = *state->services.runtime;
  runtime.spawn(run_dictation_preparation(std::move(state), shell, generation, force));
}

void start_native_dictation_prepare(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                                    bool force) {
  uint64_t generation = state->auth_generation.load();
  start_dictation_preparation(std::move(state), shell, generation, force);
}

void schedule_capability_refresh(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                                 uint64_t expected, const Capability& capability) {
  auto refresh_after = account_gate::parse_rfc3339(capability.refresh_after);
  if (!refresh_after) return;
  Clock& clock = *state->services.clock;
  auto ahead = std::chrono::floor<std::chrono::seconds>(*refresh_after - clock.system_now());
  std::chrono::seconds delay = std::max(ahead, kShortestRefreshDelay);
  uint64_t refresh_value = ++state->refresh_generation;
  Runtime& runtime = *state->services.runtime;
  runtime.spawn(capability_refresh_timer(std::move(state), shell, delay, refresh_value, expected));
}

Task<void> capability_refresh_timer(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                                    std::chrono::seconds delay, uint64_t refresh_value,
                                    uint64_t generation) {
  co_await state->services.clock->sleep_for(delay);
  if (state->refresh_generation.load() != refresh_value) co_return;
  if (state->auth_generation.load() != generation) co_return;
  start_dictation_preparation(std::move(state), shell, generation);
}

Task<Result<void>> native_auth_prepare_dictation(std::shared_ptr<NativeAuthState> state,
                                                 shell::Shell* shell) {
  Clock& clock = *state->services.clock;
  Clock::SteadyTime start = clock.steady_now();
  uint64_t generation = state->auth_generation.load();
  auto work = [&](std::stop_token stop) {
    return prepare_dictation(state, shell, generation, PrepareOptions{false, std::move(stop)});
  };
  Result<Result<void>> timed = co_await with_timeout(clock, work, kPreparationBudget);
  Result<void> outcome;
  if (!timed) {
    log_budget_timeout();
    outcome = make_error(std::string(kNativeAuthUnavailable));
  } else {
    outcome = std::move(*timed);
  }
  log_native_auth_request(clock, "prepare_dictation", start, "-",
                          outcome ? std::string("ok") : outcome.error().message);
  if (outcome) startup_mark("prepare_dictation");
  co_return outcome;
}

Task<Result<Capability>> native_auth_capability_bootstrap(std::shared_ptr<NativeAuthState> state) {
  Clock& clock = *state->services.clock;
  uint64_t generation = state->auth_generation.load();
  auto work = [&](std::stop_token stop) {
    return bootstrap_capability(state, generation, std::move(stop));
  };
  Result<Result<Capability>> timed = co_await with_timeout(clock, work, kPreparationBudget);
  if (!timed) {
    log_budget_timeout();
    co_return make_error(std::string(kNativeAuthUnavailable));
  }
  co_return std::move(*timed);
}

std::string client_log_text(std::string_view stage, std::string_view code, uint64_t ms) {
  return "stage=" + std::string(safe_client_log_value(stage)) +
         " code=" + std::string(safe_client_log_value(code)) + " ms=" + std::to_string(ms);
}

void register_native_auth_commands(bridge::CommandRegistry& registry,
                                   std::shared_ptr<NativeAuthState> state) {
  registry.add("native_auth_prepare_dictation",
               [state](bridge::CommandContext& ctx) -> Task<Result<void>> {
                 return native_auth_prepare_dictation(state, ctx.shell);
               });
  registry.add("native_auth_capability_bootstrap",
               [state](bridge::CommandContext&) -> Task<Result<Capability>> {
                 return native_auth_capability_bootstrap(state);
               });
  registry.add("native_auth_client_log",
               [](bridge::CommandContext&, std::string stage, std::string code,
                  uint64_t ms) -> Result<void> {
                 log_failure("auth-gate", client_log_text(stage, code, ms));
                 return {};
               });
  registry.add(
      "native_auth_begin_login",
      [state](bridge::CommandContext& ctx, std::string provider) -> Task<Result<BeginLoginReply>> {
        return native_auth_begin_login(state, ctx.shell, std::move(provider));
      });
  registry.add("native_auth_cancel_login",
               [state](bridge::CommandContext& ctx) -> Task<Result<void>> {
                 return native_auth_cancel_login(state, ctx.shell);
               });
  registry.add("native_auth_get_session",
               [state](bridge::CommandContext& ctx) -> Task<Result<std::optional<Session>>> {
                 return native_auth_get_session(state, ctx.shell);
               });
  registry.add("native_auth_logout", [state](bridge::CommandContext& ctx) -> Task<Result<void>> {
    return native_auth_logout(state, ctx.shell);
  });
  registry.add(
      "native_auth_get_summary",
      [state](bridge::CommandContext&, std::string time_zone) -> Task<Result<AccountSummary>> {
        return native_auth_get_summary(state, std::move(time_zone));
      });
  registry.add("native_auth_account_operation",
               [state](bridge::CommandContext&, std::string operation,
                       nlohmann::json body) -> Task<Result<nlohmann::json>> {
                 return run_account_operation(state, std::move(operation), std::move(body));
               });
  // One fixed-port listener per registry, which the core owns.
  auto callbacks = std::make_shared<AuthCallbackServer>(*state->services.clock);
  registry.add("start_auth_callback_server",
               [callbacks](bridge::CommandContext& ctx) -> Result<std::string> {
                 return callbacks->start_auth_callback_server(ctx.shell);
               });
  registry.add("take_auth_callback_url",
               [callbacks](bridge::CommandContext&) -> Result<std::optional<std::string>> {
                 return callbacks->take_auth_callback_url();
               });
}

}  // namespace sondrel::native_auth
