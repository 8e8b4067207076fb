#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "native_auth/native_auth_state.hpp"
#include "native_auth/records.hpp"

namespace sondrel::native_auth {

inline constexpr int64_t kCapabilityLifetimeSeconds = 3600;
inline constexpr size_t kCapabilityTokenMaxBytes = 16384;
// The broker's clock may run this far ahead of ours, or this far behind.
inline constexpr int64_t kServerAheadToleranceSeconds = 5;
inline constexpr int64_t kServerBehindToleranceSeconds = 30;

struct CapabilityCheck {
  int64_t expires_at = 0;     // Unix seconds
  int64_t refresh_delay = 0;  // refresh_after minus server_time, seconds
};

// Whether `capability` may be used for `session` at `now`; "invalid_auth_response" otherwise,
// with a log line for a generation mismatch. The checks, in order: the three times parse;
// the token's second part decodes to JSON; the generations agree; version 1, exactly three parts
// and at most 16384 bytes; "sub" equals the user id; server_time < refresh_after < expires_at,
// expires_at exactly 3600 s after server_time; now before expires_at.
Result<CapabilityCheck> verify_capability(const Capability& capability, const Session& session,
                                          Clock::SystemTime now);

// A copy of the cached pair when a capability and a session are cached, for the same user and
// generation, and `now` (Unix seconds) is before the entry's `refresh_after`. Called under the
// cache lock.
std::optional<std::pair<Session, Capability>> cached_capability(const NativeAuthCache& cache,
                                                                int64_t now);

// The refreshed session when it is of the same user, its generation is the capability's and
// greater than the old one, and the capability verifies against it; otherwise
// "invalid_auth_response" (logged as a reconciliation refusal unless verification refused it).
Result<Session> reconcile_session(const Session& old_session, const Capability& capability,
                                  const Session& new_session, Clock::SystemTime now);

// The device id, from the cache or the device-id file (read once per process). Takes the cache
// lock.
Task<Result<std::string>> load_or_create_device_id(NativeAuthState& state);

// The stored credential on the blocking pool: none when nothing is stored.
Task<Result<std::optional<std::string>>> load_stored_credential(NativeAuthState& state);

struct EnsureOptions {
  // Skip the cached capability: the gate has seen it refused.
  bool force = false;
  // Abandons the run's waits and requests.
  std::stop_token stop;
};

// The one procedure that produces a capability for generation `expected`: the cached one while it
// is fresh, otherwise a new one from the broker (refreshing the session once when the broker
// asks), checked, and cached with its session. Runs under the caller's capability lock.
Task<Result<std::pair<Session, Capability>>> ensure_capability(NativeAuthState& state,
                                                               uint64_t expected,
                                                               EnsureOptions options = {});

}  // namespace sondrel::native_auth
