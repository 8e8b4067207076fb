#include "native_auth/session.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/json_writer.hpp"
#include "native_auth/capability.hpp"
#include "native_auth/credential_store.hpp"
#include "native_auth/preparation.hpp"

namespace sondrel::native_auth {
namespace {

Task<void> tell_broker_signed_out(std::shared_ptr<NativeAuthState> state, std::string credential) {
  std::string broker_url = state->services.broker_url ? state->services.broker_url() : "";
  Result<NativeAuthHttpClient> client =
      native_auth_http_client(*state->services.runtime, *state->services.clock, broker_url);
  if (!client) co_return;
  co_await post_native_logout(*client, std::move(credential));
}

}  // namespace

void emit_native_auth_state(shell::Shell* shell, const LoginAttempt& attempt) {
  if (shell == nullptr) return;
  (void)shell->emit(kNativeAuthStateEvent, write_json_text(attempt));
}

Task<void> post_native_logout(const NativeAuthHttpClient& client, std::string credential) {
  HttpRequest request = broker_request(client, "POST", "/auth/logout", credential);
  Result<HttpResponse> ignored = co_await http_send(*client.runtime, std::move(request));
  (void)ignored;
}

Task<Result<std::optional<Session>>> native_auth_get_session(std::shared_ptr<NativeAuthState> state,
                                                             shell::Shell* shell) {
  const uint64_t generation = state->auth_generation.load();
  std::string credential;
  {
    AsyncMutex::Guard held = co_await state->credential_lock.lock();
    Result<std::optional<std::string>> loaded = co_await load_stored_credential(*state);
    if (!loaded) co_return make_error(std::string(kSecureStorageUnavailable));
    if (!*loaded) co_return std::optional<Session>();
    if (!is_valid_stored_credential(**loaded)) {
      co_return make_error(std::string(kInvalidStoredCredential));
    }
    SONDREL_CO_TRY(ensure_generation(*state, generation));
    credential = std::move(**loaded);
  }
  std::string broker_url = state->services.broker_url ? state->services.broker_url() : "";
  NativeAuthHttpClient client = SONDREL_CO_TRY(
      native_auth_http_client(*state->services.runtime, *state->services.clock, broker_url));
  Result<Session> fetched = co_await fetch_native_session(client, credential);
  Session session = SONDREL_CO_TRY(std::move(fetched));
  {
    AsyncMutex::Guard cache = co_await state->cache_lock.lock();
    SONDREL_CO_TRY(ensure_generation(*state, generation));
    const std::optional<Session>& cached = state->cache.session;
    if (cached && (cached->user.id != session.user.id || cached->generation > session.generation)) {
      co_return make_error(std::string(kLoginCancelled));
    }
    state->cache.session = session;
  }
  start_dictation_preparation(state, shell, generation);
  co_return std::optional<Session>(std::move(session));
}

Task<Result<void>> native_auth_logout(std::shared_ptr<NativeAuthState> state, shell::Shell* shell) {
  {
    AsyncMutex::Guard transition = co_await state->transition_lock.lock();
    std::optional<PendingSignIn> pending;
    {
      AsyncMutex::Guard file = co_await state->device_id_lock.lock();
      {
        AsyncMutex::Guard cache = co_await state->cache_lock.lock();
        ++state->auth_generation;
        pending = std::exchange(state->cache.pending_sign_in, {});
        state->cache.session.reset();
        state->cache.capability.reset();
        state->cache.device_id.reset();
      }
      if (pending) pending->cancel.send(true);
      if (state->services.data_dir) {
        if (Result<std::filesystem::path> folder = state->services.data_dir()) {
          std::error_code ignored;
          std::filesystem::remove(*folder / kDeviceIdFileName, ignored);
        }
      }
    }
    if (state->services.offline_account_changed) {
      state->services.offline_account_changed(shell, std::nullopt);
    }
    if (state->services.clear_session_caches) state->services.clear_session_caches();
    state->services.gate->clear_account_gate();
    if (state->services.recent_clear) state->services.recent_clear();
    emit_native_auth_state(shell, LoginAttempt{std::nullopt, LoginStatus::kSignedOut, {}, {}});
  }

  std::optional<std::string> credential;
  Result<void> deleted;
  {
    AsyncMutex::Guard held = co_await state->credential_lock.lock();
    Result<std::optional<std::string>> loaded = co_await load_stored_credential(*state);
    if (loaded) credential = std::move(*loaded);
    std::shared_ptr<CredentialStore> store = state->services.credentials;
    auto work = [store]() -> Result<void> {
      if (!store) return make_error(std::string(kSecureStorageUnavailable));
      return store->delete_credential();
    };
    deleted = co_await run_blocking(*state->services.runtime, std::move(work));
  }
  if (!deleted) co_return make_error(std::string(kSecureStorageUnavailable));
  if (credential) state->services.runtime->spawn(tell_broker_signed_out(state, *credential));
  co_return Result<void>();
}

}  // namespace sondrel::native_auth
