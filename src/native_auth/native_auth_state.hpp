#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account_gate/account_gate.hpp"
#include "base/async/async_mutex.hpp"
#include "base/async/watch.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "native_auth/credential_store.hpp"
#include "native_auth/records.hpp"
#include "shell/shell.hpp"

namespace sondrel::native_auth {

// What the native sign-in uses of the rest of the application.
struct NativeAuthServices {
  Runtime* runtime = nullptr;
  Clock* clock = nullptr;
  std::shared_ptr<account_gate::AccountGate> gate;
  std::shared_ptr<CredentialStore> credentials;
  // The application data folder (holds the device-id file).
  std::function<Result<std::filesystem::path>()> data_dir;
  // The auth broker's and the product API's base addresses, read when needed.
  std::function<std::string()> broker_url;
  std::function<std::string()> api_url;
  // Tells the offline engine which account is signed in; may be empty.
  std::function<void(shell::Shell*, const std::optional<std::string>& user_id)>
      offline_account_changed;
  // Drops the dictation text kept for recovery, so that the next account cannot recover it; may
  // be empty.
  std::function<void()> clear_session_caches;
  // Deletes the recent-dictation history at sign-out; may be empty.
  std::function<void()> recent_clear;
};

// The capability entry of the cache: reused until `refresh_after` (Unix seconds).
struct CachedCapability {
  Capability capability;
  std::string user_id;  // the session user it was accepted for
  int64_t refresh_after = 0;
};

// The one browser sign-in that may be under way. Sending true on `cancel`, or dropping it, ends
// the attempt's wait for the browser.
struct PendingSignIn {
  std::string attempt_id;
  Watch<bool>::Sender cancel;
};

struct NativeAuthCache {
  std::optional<Session> session;
  std::optional<std::string> device_id;
  std::optional<CachedCapability> capability;
  std::optional<PendingSignIn> pending_sign_in;
};

// The managed state of native sign-in, one per process, shared by every native-auth command and
// task. Runtime, clock and gate must outlive it.
//
// Locks, in the order they are taken: `capability_slot_lock` (briefly), the slot's capability
// lock, `credential_lock`, `transition_lock`, `device_id_lock`, `cache_lock`. None is held across
// a network request except the capability lock, which is what makes one capability request per
// generation. `cache_lock` is held only to read or change the cache: never across a call into
// the gate, the offline engine or the dictation, an emit, or a blocking step.
struct NativeAuthState {
  explicit NativeAuthState(NativeAuthServices s) : services(std::move(s)) {}

  const NativeAuthServices services;

  // Held by a sign-in, a cancel, a sign-out and a preparation from the check of the cache that
  // decides what it publishes until the gate, the offline engine and the page have been told, so
  // that they learn of the account changes in the order the cache saw them (a sign-out's clear
  // is never overtaken by an older preparation's update).
  AsyncMutex transition_lock;

  AsyncMutex cache_lock;
  NativeAuthCache cache;  // guarded by cache_lock

  // Held while the device-id file is read or made, so that concurrent callers get one id; and by
  // the sign-out that deletes the file.
  AsyncMutex device_id_lock;

  AsyncMutex credential_lock;  // held around every sequence of credential-store calls

  AsyncMutex capability_slot_lock;
  uint64_t capability_slot_generation = 0;                                       // guarded by it
  std::shared_ptr<AsyncMutex> capability_lock = std::make_shared<AsyncMutex>();  // guarded by it

  // Raised by every new sign-in attempt, cancel and sign-out; work of an older value gives up.
  std::atomic<uint64_t> auth_generation{0};
  // Raised by every schedule_capability_refresh; only the latest timer acts.
  std::atomic<uint64_t> refresh_generation{0};
};

std::shared_ptr<NativeAuthState> create_native_auth_state(NativeAuthServices services);

// Nothing when `auth_generation` still equals `expected`, else "login_cancelled".
Result<void> ensure_generation(const NativeAuthState& state, uint64_t expected);

}  // namespace sondrel::native_auth
