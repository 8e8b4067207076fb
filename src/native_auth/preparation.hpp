#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/async/async_mutex.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "bridge/dispatcher.hpp"
#include "native_auth/native_auth_state.hpp"
#include "native_auth/records.hpp"
#include "shell/shell.hpp"

// Making the signed-in account ready for cloud calls: a fresh capability, checked and pushed into
// the account gate in native mode, and a timer that renews it at its `refresh_after`.
namespace sondrel::native_auth {

inline constexpr std::chrono::seconds kPreparationBudget{40};
inline constexpr std::chrono::seconds kShortestRefreshDelay{60};

struct PrepareOptions {
  bool force = false;  // fetch a new capability even when a fresh one is cached
  std::stop_token stop;
};

// The single-flight capability lock of generation `expected`, or "login_cancelled".
Task<Result<std::shared_ptr<AsyncMutex>>> capability_lock_for_generation(NativeAuthState& state,
                                                                         uint64_t expected,
                                                                         std::stop_token stop);

// Ensures and verifies the capability under the capability lock, then, while the cache still
// holds the same user and generation, tells the offline engine the user and installs the native
// configuration in the gate; schedules the next refresh. "login_cancelled" when overtaken.
Task<Result<void>> prepare_dictation(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                                     uint64_t expected, PrepareOptions options = {});

// The capability alone, under the same lock; touches neither the gate nor the timer.
Task<Result<Capability>> bootstrap_capability(std::shared_ptr<NativeAuthState> state,
                                              uint64_t expected, std::stop_token stop = {});

// prepare_dictation within 40 s, logged as "prepare_dictation"; the outcome goes nowhere else.
Task<void> run_dictation_preparation(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                                     uint64_t generation, bool force = false);

// Starts run_dictation_preparation on the runtime and returns at once.
void start_dictation_preparation(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                                 uint64_t generation, bool force = false);
// The same for the generation current now; what the gate calls when it needs a new token.
void start_native_dictation_prepare(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                                    bool force);

// Raises `refresh_generation` and starts a timer for `refresh_after` (at least 60 s away); a
// `refresh_after` that does not parse schedules nothing.
void schedule_capability_refresh(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                                 uint64_t expected, const Capability& capability);

// Sleeps `delay` on the state's clock, then starts a preparation when no newer timer was
// scheduled and the generation is unchanged.
Task<void> capability_refresh_timer(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                                    std::chrono::seconds delay, uint64_t refresh_value,
                                    uint64_t generation);

// The bodies of the two commands, each within the 40 s budget.
Task<Result<void>> native_auth_prepare_dictation(std::shared_ptr<NativeAuthState> state,
                                                 shell::Shell* shell);
Task<Result<Capability>> native_auth_capability_bootstrap(std::shared_ptr<NativeAuthState> state);

// "[auth-gate] stage={stage} code={code} ms={ms}", a stage or code other than 1 to 48 ASCII
// letters, digits and "_" written as "other".
std::string client_log_text(std::string_view stage, std::string_view code, uint64_t ms);

// Registers the native sign-in commands: preparation, bootstrap, client log, begin and cancel of
// the browser sign-in, session, sign-out, summary, account operations and the fixed-port callback
// listener.
void register_native_auth_commands(bridge::CommandRegistry& registry,
                                   std::shared_ptr<NativeAuthState> state);

}  // namespace sondrel::native_auth
