#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "native_auth/broker_client.hpp"
#include "native_auth/native_auth_state.hpp"
#include "native_auth/records.hpp"
#include "shell/shell.hpp"

// The signed-in session as the web UI restores it, and signing out on this computer.
namespace sondrel::native_auth {

inline constexpr std::string_view kNativeAuthStateEvent = "native-auth://state";
inline constexpr std::string_view kDeviceIdFileName = "native-auth-device-id";

// Emits "native-auth://state" with `attempt` to every window; a missing shell emits nothing.
void emit_native_auth_state(shell::Shell* shell, const LoginAttempt& attempt);

// POST "/auth/logout" with the credential; the reply and any failure are ignored, nothing logged.
Task<void> post_native_logout(const NativeAuthHttpClient& client, std::string credential);

// The stored credential's session, fetched from the broker and cached (unless a sign-in, cancel or
// sign-out happened meanwhile, or the cache holds a newer session or another user's:
// "login_cancelled"); starts the dictation preparation. None when no credential is stored.
Task<Result<std::optional<Session>>> native_auth_get_session(std::shared_ptr<NativeAuthState> state,
                                                             shell::Shell* shell);

// Signs out locally at once (generation raised, pending sign-in ended, caches and the device-id
// file cleared, offline engine, gate, dictation caches and history reset, one "signedOut" event),
// then deletes the stored credential and, in the background, tells the broker with the credential
// loaded first. "secure_storage_unavailable" only when the credential could not be deleted.
Task<Result<void>> native_auth_logout(std::shared_ptr<NativeAuthState> state, shell::Shell* shell);

}  // namespace sondrel::native_auth
