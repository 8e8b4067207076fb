#include "native_auth/login.hpp"

#include <atomic>
#include <stop_token>

#include "base/async/with_timeout.hpp"
#include "base/base64.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/sha256.hpp"
#include "base/url.hpp"
#include "bridge/dispatcher.hpp"
#include "native_auth/capability.hpp"
#include "native_auth/credential_store.hpp"
#include "native_auth/preparation.hpp"
#include "native_auth/session.hpp"
#include "native_auth/sign_in_callback.hpp"

namespace sondrel::native_auth {
namespace {

constexpr size_t kPkceRandomBytes = 32;

std::string base64url(std::string_view bytes) {
  return base64_encode(bytes, Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
}

// Everything one attempt's task owns.
struct SignInAttempt {
  std::string attempt_id;
  uint64_t generation = 0;
  LoginProvider provider = LoginProvider::kGoogle;
  std::string device_id;
  PkceValues pkce;
  std::unique_ptr<SignInListener> listener;
  std::optional<Watch<bool>::Receiver> cancel;
};

// Ends `ends` once the attempt is cancelled (true sent, or the sender dropped); stopped through
// `stop` when the wait ended first.
Task<void> watch_for_cancel(Watch<bool>::Receiver cancel, std::shared_ptr<std::stop_source> ends,
                            std::shared_ptr<std::atomic<bool>> cancelled, std::stop_token stop) {
  try {
    for (;;) {
      bool changed = co_await cancel.changed(stop);
      if (!changed || cancel.get()) break;
    }
  } catch (const std::exception&) {
    co_return;  // the wait ended first
  }
  cancelled->store(true);
  ends->request_stop();
}

// The browser's callback, or an error once the attempt is cancelled (`cancelled` set) or `stop`
// is requested.
Task<Result<SignInCallback>> wait_for_browser(Runtime& runtime, SignInListener& listener,
                                              Watch<bool>::Receiver cancel, std::stop_token stop,
                                              std::shared_ptr<std::atomic<bool>> cancelled) {
  auto ends = std::make_shared<std::stop_source>();
  std::stop_callback forward(stop, [ends] { ends->request_stop(); });
  std::stop_source watcher;
  runtime.spawn(watch_for_cancel(std::move(cancel), ends, cancelled, watcher.get_token()));
  Result<SignInCallback> got = make_error(kNativeAuthUnavailable);
  try {
    got = co_await listener.await_sign_in_callback(ends->get_token());
  } catch (const std::exception&) {
    got = make_error(kNativeAuthUnavailable);
  }
  watcher.request_stop();
  co_return got;
}

// Puts the store back as it was before the sign-in saved its credential.
Task<Result<void>> restore_credential(NativeAuthState& state, std::optional<std::string> previous) {
  std::shared_ptr<CredentialStore> store = state.services.credentials;
  auto work = [store, previous = std::move(previous)]() -> Result<void> {
    return previous ? store->save_credential(*previous) : store->delete_credential();
  };
  co_return co_await run_blocking(*state.services.runtime, std::move(work));
}

// Steps after the new credential is saved: confirm the session with it and commit it.
Task<Result<Session>> confirm_and_commit(std::shared_ptr<NativeAuthState> state,
                                         shell::Shell* shell, const SignInAttempt& attempt,
                                         const std::string& credential, const Session& redeemed) {
  SONDREL_CO_TRY(ensure_generation(*state, attempt.generation));
  std::string broker_url = state->services.broker_url ? state->services.broker_url() : "";
  NativeAuthHttpClient client = SONDREL_CO_TRY(
      native_auth_http_client(*state->services.runtime, *state->services.clock, broker_url));
  Result<Session> fetched_read = co_await fetch_native_session(client, credential);
  Session fetched = SONDREL_CO_TRY(std::move(fetched_read));
  if (fetched.user.id != redeemed.user.id || fetched.generation < redeemed.generation) {
    co_return make_error(kInvalidAuthResponse);
  }
  AsyncMutex::Guard transition = co_await state->transition_lock.lock();
  {
    AsyncMutex::Guard cache = co_await state->cache_lock.lock();
    SONDREL_CO_TRY(ensure_generation(*state, attempt.generation));
    state->cache.capability.reset();
    state->cache.session = fetched;
    state->cache.pending_sign_in.reset();
  }
  // Nothing the previous account dictated may be recovered under this one.
  if (state->services.clear_session_caches) state->services.clear_session_caches();
  state->services.gate->clear_account_gate();
  emit_native_auth_state(shell,
                         LoginAttempt{attempt.attempt_id, LoginStatus::kSignedIn, fetched, {}});
  co_return fetched;
}

Task<Result<Session>> commit_sign_in(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                                     const SignInAttempt& attempt, const std::string& credential,
                                     const Session& redeemed) {
  AsyncMutex::Guard held = co_await state->credential_lock.lock();
  SONDREL_CO_TRY(ensure_generation(*state, attempt.generation));
  Result<std::optional<std::string>> previous = co_await load_stored_credential(*state);
  if (!previous) co_return make_error(kSecureStorageUnavailable);
  std::shared_ptr<CredentialStore> store = state->services.credentials;
  auto save = [store, credential] { return store->save_credential(credential); };
  Result<void> saved = co_await run_blocking(*state->services.runtime, std::move(save));
  if (!saved) co_return make_error(kSecureStorageUnavailable);

  Result<Session> committed =
      co_await confirm_and_commit(state, shell, attempt, credential, redeemed);
  if (!committed) {
    Result<void> restored = co_await restore_credential(*state, std::move(*previous));
    if (!restored) co_return make_error(kSecureStorageUnavailable);
  }
  co_return committed;
}

Task<Result<Session>> run_browser_sign_in(std::shared_ptr<NativeAuthState> state,
                                          shell::Shell* shell, SignInAttempt& attempt) {
  Runtime& runtime = *state->services.runtime;
  Clock& clock = *state->services.clock;
  std::string broker_url = state->services.broker_url ? state->services.broker_url() : "";
  NativeAuthHttpClient client = SONDREL_CO_TRY(native_auth_http_client(runtime, clock, broker_url));
  const std::string redirect_uri = attempt.listener->redirect_uri();
  std::string url = SONDREL_CO_TRY(
      authorize_url(broker_url, attempt.provider, attempt.device_id, attempt.pkce, redirect_uri));
  SONDREL_CO_TRY(ensure_generation(*state, attempt.generation));
  shell::UrlOpener* opener = shell != nullptr ? shell->url_opener() : nullptr;
  if (opener == nullptr || !opener->open_url(url)) co_return make_error(kBrowserUnavailable);

  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  SignInListener& listener = *attempt.listener;
  Watch<bool>::Receiver cancel = *attempt.cancel;
  auto wait = [&](std::stop_token stop) {
    return wait_for_browser(runtime, listener, cancel, std::move(stop), cancelled);
  };
  Result<Result<SignInCallback>> waited = co_await with_timeout(clock, wait, kSignInWaitLimit);
  attempt.listener.reset();  // the port closes whichever way the wait ended
  if (cancelled->load()) co_return make_error(kLoginCancelled);
  if (!waited) co_return make_error(kLoginExpired);
  if (!*waited) co_return make_error(kNativeAuthUnavailable);
  SignInCallback callback = std::move(**waited);

  Result<Session> outcome = make_error(kLoginCancelled);
  if (state->auth_generation.load() == attempt.generation) {
    RedeemRequest request{callback.code,          attempt.pkce.code_verifier, attempt.pkce.state,
                          std::string(kClientId), std::string(kPlatform),     redirect_uri,
                          attempt.device_id};
    Result<RedeemReply> redeemed = co_await redeem_sign_in_code(client, request);
    if (!redeemed) {
      outcome = tl::unexpected(redeemed.error());
    } else {
      outcome =
          co_await commit_sign_in(state, shell, attempt, redeemed->credential, redeemed->session);
      if (outcome) {
        start_dictation_preparation(state, shell, attempt.generation);
      } else {
        // The broker session of a credential that was never committed must not live on.
        co_await post_native_logout(client, redeemed->credential);
      }
    }
  }
  co_await send_loopback_reply(callback.connection, sign_in_result_page(bool(outcome)),
                               kResultPageWriteLimit);
  callback.connection.close();
  co_return outcome;
}

Task<void> sign_in_task(std::shared_ptr<NativeAuthState> state, shell::Shell* shell,
                        SignInAttempt attempt) {
  Result<Session> outcome = co_await run_browser_sign_in(state, shell, attempt);
  AsyncMutex::Guard transition = co_await state->transition_lock.lock();
  std::optional<Session> session;
  {
    AsyncMutex::Guard cache = co_await state->cache_lock.lock();
    const std::optional<PendingSignIn>& pending = state->cache.pending_sign_in;
    bool current = state->auth_generation.load() == attempt.generation && pending &&
                   pending->attempt_id == attempt.attempt_id;
    if (!current) co_return;
    state->cache.pending_sign_in.reset();
    if (outcome) state->cache.session = *outcome;
    session = state->cache.session;
  }
  if (outcome) {
    emit_native_auth_state(shell,
                           LoginAttempt{attempt.attempt_id, LoginStatus::kSignedIn, session, {}});
  } else {
    log_failure(kLogTag, "sign-in failed: " + outcome.error().message);
    emit_native_auth_state(shell, LoginAttempt{attempt.attempt_id, LoginStatus::kError, session,
                                               outcome.error().message});
  }
}

}  // namespace

std::string_view login_provider_name(LoginProvider provider) {
  return provider == LoginProvider::kApple ? "apple" : "google";
}

Result<LoginProvider> read_provider_argument(std::string_view provider) {
  if (provider == "google") return LoginProvider::kGoogle;
  if (provider == "apple") return LoginProvider::kApple;
  return make_error(bridge::argument_error_text(
      "provider", "native_auth_begin_login",
      "unknown variant `" + std::string(provider) + "`, expected `google` or `apple`"));
}

std::string code_challenge_of(std::string_view code_verifier) {
  Sha256Digest digest = sha256(code_verifier);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<PkceValues> make_pkce_values() {
  Result<std::string> verifier = random_bytes(kPkceRandomBytes);
  Result<std::string> state = random_bytes(kPkceRandomBytes);
  if (!verifier || !state) return make_error(kNativeAuthUnavailable);
  PkceValues values;
  values.code_verifier = base64url(*verifier);
  values.state = base64url(*state);
  values.code_challenge = code_challenge_of(values.code_verifier);
  return values;
}

Result<std::string> authorize_url(std::string_view broker_url, LoginProvider provider,
                                  std::string_view device_id, const PkceValues& pkce,
                                  std::string_view redirect_uri) {
  if (!parse_url(broker_url)) return make_error(kNativeAuthUnavailable);
  QueryPairs pairs = {{"client", std::string(kClientId)},
                      {"provider", std::string(login_provider_name(provider))},
                      {"platform", std::string(kPlatform)},
                      {"deviceId", std::string(device_id)},
                      {"state", pkce.state},
                      {"codeChallenge", pkce.code_challenge},
                      {"codeChallengeMethod", "S256"},
                      {"redirectUri", std::string(redirect_uri)}};
  return std::string(broker_url) + "/auth/native?" + build_form_query(pairs);
}

Task<Result<RedeemReply>> redeem_sign_in_code(const NativeAuthHttpClient& client,
                                              const RedeemRequest& request) {
  const std::string body = write_json_text(request);
  Result<std::string> text = make_error(kNativeAuthUnavailable);
  for (int attempt = 0; attempt < 2; ++attempt) {
    HttpRequest post = broker_request(client, "POST", "/api/native/redeem", "");
    post.body = JsonBody{body};
    auto reads = [](std::string_view reply) { return bool(read_redeem_reply(reply)); };
    std::string label = "redeem";
    text = co_await send_broker_record_request(client, std::move(post), label, kRedeemReplyLimit,
                                               reads);
    if (text || text.error().code != ErrorCode::unavailable) break;
  }
  std::string reply_text = SONDREL_CO_TRY(std::move(text));
  RedeemReply reply = SONDREL_CO_TRY(read_redeem_reply(reply_text));
  SessionReply as_session{reply.version, reply.session};
  if (reply.version != 1 || !is_valid_stored_credential(reply.credential) ||
      !is_usable_session_reply(as_session)) {
    co_return make_error(kInvalidAuthResponse);
  }
  co_return reply;
}

Task<Result<BeginLoginReply>> native_auth_begin_login(std::shared_ptr<NativeAuthState> state,
                                                      shell::Shell* shell, std::string provider) {
  LoginProvider chosen = SONDREL_CO_TRY(read_provider_argument(provider));
  Result<std::string> device_id_read = co_await load_or_create_device_id(*state);
  std::string device_id = SONDREL_CO_TRY(std::move(device_id_read));

  AsyncMutex::Guard cache = co_await state->cache_lock.lock();
  if (state->cache.pending_sign_in) {
    co_return BeginLoginReply{state->cache.pending_sign_in->attempt_id, "pending"};
  }
  SignInAttempt attempt;
  attempt.provider = chosen;
  attempt.device_id = std::move(device_id);
  attempt.pkce = SONDREL_CO_TRY(make_pkce_values());
  attempt.listener = SONDREL_CO_TRY(
      SignInListener::open(*state->services.runtime, *state->services.clock, attempt.pkce.state));
  attempt.attempt_id = SONDREL_CO_TRY(new_device_id());
  attempt.generation = ++state->auth_generation;
  auto [sender, receiver] = Watch<bool>::make(false);
  attempt.cancel.emplace(std::move(receiver));
  state->cache.pending_sign_in.emplace(PendingSignIn{attempt.attempt_id, std::move(sender)});
  BeginLoginReply reply{attempt.attempt_id, "pending"};
  state->services.runtime->spawn(sign_in_task(state, shell, std::move(attempt)));
  co_return reply;
}

Task<Result<void>> native_auth_cancel_login(std::shared_ptr<NativeAuthState> state,
                                            shell::Shell* shell) {
  AsyncMutex::Guard transition = co_await state->transition_lock.lock();
  std::optional<PendingSignIn> pending;
  std::optional<Session> session;
  {
    AsyncMutex::Guard cache = co_await state->cache_lock.lock();
    pending = std::exchange(state->cache.pending_sign_in, {});
    if (!pending) co_return Result<void>();
    ++state->auth_generation;
    session = state->cache.session;
  }
  pending->cancel.send(true);
  emit_native_auth_state(
      shell, LoginAttempt{pending->attempt_id, LoginStatus::kCancelled, session, std::nullopt});
  co_return Result<void>();
}

}  // namespace sondrel::native_auth
