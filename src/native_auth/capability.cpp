#include "native_auth/capability.hpp"

#include <chrono>
#include <vector>

#include "account_gate/rfc3339.hpp"
#include "base/base64.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "native_auth/broker_client.hpp"

namespace sondrel::native_auth {
namespace {

std::optional<int64_t> unix_seconds(std::string_view rfc3339) {
  auto when = account_gate::parse_rfc3339(rfc3339);
  if (!when) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(when->time_since_epoch()).count();
}

int64_t unix_seconds(Clock::SystemTime when) {
  return std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

tl::unexpected<Error> invalid_auth_response() {
  return make_error(std::string(kInvalidAuthResponse));
}

bool is_retryable_refresh_request(const BrokerReply& reply) {
  const nlohmann::json& v = reply.value;
  if (reply.status != 409 || !v.is_object()) return false;
  auto error = v.find("error");
  auto retryable = v.find("retryable");
  return error != v.end() && *error == "session_refresh_required" && retryable != v.end() &&
         retryable->is_boolean() && retryable->get<bool>();
}

}  // namespace

Result<CapabilityCheck> verify_capability(const Capability& capability, const Session& session,
                                          Clock::SystemTime now) {
  std::optional<int64_t> server_time = unix_seconds(capability.server_time);
  std::optional<int64_t> refresh_after = unix_seconds(capability.refresh_after);
  std::optional<int64_t> expires_at = unix_seconds(capability.expires_at);
  if (!server_time || !refresh_after || !expires_at) return invalid_auth_response();
  std::vector<std::string_view> parts = split_dots(capability.capability);
  if (parts.size() < 2) return invalid_auth_response();
  Result<std::string> payload =
      base64_decode(parts[1], Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  if (!payload) return invalid_auth_response();
  Result<JsonDocument> claims = JsonDocument::parse(*payload);
  if (!claims) return invalid_auth_response();
  if (capability.session_generation != session.generation) {
    log_failure(kLogTag, "capability rejected reason=generation_mismatch local=" +
                             std::to_string(session.generation) +
                             " remote=" + std::to_string(capability.session_generation));
    return invalid_auth_response();
  }
  if (capability.version != 1 || parts.size() != 3 ||
      capability.capability.size() > kCapabilityTokenMaxBytes) {
    return invalid_auth_response();
  }
  JsonView root = claims->root();
  bool sub_matches = false;
  if (root.kind() == JsonKind::object) {
    for (const JsonView::Member& m : root.members()) {
      if (m.key.as_string() == "sub") {
        sub_matches = m.value.kind() == JsonKind::string && m.value.as_string() == session.user.id;
      }
    }
  }
  if (!sub_matches) return invalid_auth_response();
  if (!(*server_time < *refresh_after && *refresh_after < *expires_at)) {
    return invalid_auth_response();
  }
  if (*expires_at - *server_time != kCapabilityLifetimeSeconds) return invalid_auth_response();
  if (unix_seconds(now) >= *expires_at) return invalid_auth_response();
  return CapabilityCheck{*expires_at, *refresh_after - *server_time};
}

std::optional<std::pair<Session, Capability>> cached_capability(const NativeAuthCache& cache,
                                                                int64_t now) {
  if (!cache.capability || !cache.session) return std::nullopt;
  const CachedCapability& entry = *cache.capability;
  if (entry.user_id != cache.session->user.id) return std::nullopt;
  if (cache.session->generation != entry.capability.session_generation) return std::nullopt;
  if (now >= entry.refresh_after) return std::nullopt;
  return std::make_pair(*cache.session, entry.capability);
}

Result<Session> reconcile_session(const Session& old_session, const Capability& capability,
                                  const Session& new_session, Clock::SystemTime now) {
  if (new_session.user.id != old_session.user.id ||
      old_session.generation >= capability.session_generation ||
      capability.session_generation != new_session.generation) {
    log_failure(kLogTag, "capability rejected reason=session_reconciliation");
    return invalid_auth_response();
  }
  SONDREL_TRY(verify_capability(capability, new_session, now));
  return new_session;
}

Task<Result<std::string>> load_or_create_device_id(NativeAuthState& state) {
  AsyncMutex::Guard file = co_await state.device_id_lock.lock();
  {
    AsyncMutex::Guard cache = co_await state.cache_lock.lock();
    if (state.cache.device_id) co_return *state.cache.device_id;
  }
  if (!state.services.data_dir) co_return make_error(std::string(kNativeAuthUnavailable));
  Result<std::filesystem::path> folder = state.services.data_dir();
  if (!folder) co_return make_error(std::string(kNativeAuthUnavailable));
  auto work = [folder = *folder] { return load_or_create_device_id_file(folder); };
  Result<std::string> id = co_await run_blocking(*state.services.runtime, std::move(work));
  if (id) {
    AsyncMutex::Guard cache = co_await state.cache_lock.lock();
    state.cache.device_id = *id;
  }
  co_return id;
}

Task<Result<std::optional<std::string>>> load_stored_credential(NativeAuthState& state) {
  std::shared_ptr<CredentialStore> store = state.services.credentials;
  if (!store) co_return make_error(std::string(kSecureStorageUnavailable));
  auto work = [store] { return store->load_credential(); };
  co_return co_await run_blocking(*state.services.runtime, std::move(work));
}

namespace {

// The stored credential, under the credential lock, checked before it is used.
Task<Result<std::string>> read_capability_credential(NativeAuthState& state, uint64_t expected,
                                                     std::stop_token stop) {
  AsyncMutex::Guard guard = co_await state.credential_lock.lock(stop);
  SONDREL_CO_TRY(ensure_generation(state, expected));
  Result<std::optional<std::string>> loaded = co_await load_stored_credential(state);
  if (!loaded) co_return make_error(std::string(kSecureStorageUnavailable));
  if (!*loaded) co_return make_error(std::string(kReauthRequired));
  if (!is_valid_stored_credential(**loaded)) {
    co_return make_error(std::string(kInvalidStoredCredential));
  }
  SONDREL_CO_TRY(ensure_generation(state, expected));
  co_return std::move(**loaded);
}

// Asks the broker for a capability, refreshing `session` once when it asks for that first.
Task<Result<Capability>> request_capability(NativeAuthState& state, uint64_t expected,
                                            NativeAuthHttpClient& client,
                                            const std::string& credential,
                                            const std::string& device_id, Session& session) {
  const std::string capability_body =
      write_json_text(nlohmann::json{{"deviceId", device_id}, {"platform", "windows"}});
  for (int attempt = 0; attempt < 2; ++attempt) {
    HttpRequest request = broker_request(client, "POST", "/api/capability", credential);
    request.body = JsonBody{capability_body};
    std::string label = "capability";
    Result<BrokerReply> sent =
        co_await send_broker_json_request(client, std::move(request), label, kCapabilityReplyLimit);
    BrokerReply reply = SONDREL_CO_TRY(std::move(sent));
    SONDREL_CO_TRY(ensure_generation(state, expected));
    if (attempt == 0 && is_retryable_refresh_request(reply)) {
      HttpRequest refresh = broker_request(client, "POST", "/api/session/refresh", credential);
      std::string refresh_label = "session_refresh";
      Result<BrokerReply> refreshed = co_await send_broker_json_request(
          client, std::move(refresh), refresh_label, kSessionReplyLimit);
      BrokerReply refresh_reply = SONDREL_CO_TRY(std::move(refreshed));
      if (refresh_reply.status < 200 || refresh_reply.status > 299) {
        co_return make_error(
            std::string(refresh_reply.status == 401 ? kReauthRequired : kNativeAuthUnavailable));
      }
      Result<SessionReply> read = read_session_reply(refresh_reply.body);
      if (!read || !is_usable_session_reply(*read) || read->session.user.id != session.user.id) {
        co_return invalid_auth_response();
      }
      session = std::move(read->session);
      continue;
    }
    if (reply.status >= 200 && reply.status <= 299) {
      Result<Capability> read = read_json_text<Capability>(reply.body);
      if (!read) co_return invalid_auth_response();
      co_return std::move(*read);
    }
    if (reply.status == 401) co_return make_error(std::string(kReauthRequired));
    co_return make_error(account_error_code(reply.value));
  }
  co_return make_error(std::string(kNativeAuthUnavailable));
}

// The capability's own checks and the broker's clock against ours; its reuse deadline (Unix
// seconds) when it passes.
Result<int64_t> accepted_refresh_after(const Capability& capability, const Session& session,
                                       Clock& clock) {
  SONDREL_TRY(verify_capability(capability, session, clock.system_now()));
  std::optional<int64_t> server_time = unix_seconds(capability.server_time);
  if (!server_time) return invalid_auth_response();
  int64_t now = unix_seconds(clock.system_now());
  if (*server_time - now > kServerAheadToleranceSeconds ||
      now - *server_time > kServerBehindToleranceSeconds) {
    log_failure(kLogTag, "capability rejected reason=clock_skew");
    return invalid_auth_response();
  }
  std::optional<int64_t> refresh_after = unix_seconds(capability.refresh_after);
  if (!refresh_after) return invalid_auth_response();
  return *refresh_after;
}

// Caches the session and its capability, unless something newer was cached meanwhile.
Task<Result<void>> store_capability(NativeAuthState& state, uint64_t expected,
                                    const Session& session, const Capability& capability,
                                    int64_t refresh_after, std::stop_token stop) {
  AsyncMutex::Guard guard = co_await state.cache_lock.lock(stop);
  SONDREL_CO_TRY(ensure_generation(state, expected));
  if (state.cache.session && (state.cache.session->user.id != session.user.id ||
                              state.cache.session->generation > session.generation)) {
    co_return make_error(std::string(kLoginCancelled));
  }
  state.cache.session = session;
  state.cache.capability = CachedCapability{capability, session.user.id, refresh_after};
  co_return Result<void>();
}

}  // namespace

Task<Result<std::pair<Session, Capability>>> ensure_capability(NativeAuthState& state,
                                                               uint64_t expected,
                                                               EnsureOptions options) {
  Clock& clock = *state.services.clock;
  std::stop_token stop = options.stop;

  // A fresh cached capability answers without the network.
  {
    AsyncMutex::Guard guard = co_await state.cache_lock.lock(stop);
    SONDREL_CO_TRY(ensure_generation(state, expected));
    if (!options.force) {
      if (auto cached = cached_capability(state.cache, unix_seconds(clock.system_now()))) {
        co_return std::move(*cached);
      }
    }
  }

  Result<std::string> device_id_read = co_await load_or_create_device_id(state);
  std::string device_id = SONDREL_CO_TRY(std::move(device_id_read));
  Result<std::string> credential_read = co_await read_capability_credential(state, expected, stop);
  std::string credential = SONDREL_CO_TRY(std::move(credential_read));

  std::string broker_url = state.services.broker_url ? state.services.broker_url() : "";
  NativeAuthHttpClient client =
      SONDREL_CO_TRY(native_auth_http_client(*state.services.runtime, clock, broker_url, stop));

  // The session: the cached one, else fetched (not cached yet).
  std::optional<Session> cached_session;
  {
    AsyncMutex::Guard guard = co_await state.cache_lock.lock(stop);
    cached_session = state.cache.session;
  }
  Session session;
  if (cached_session) {
    session = std::move(*cached_session);
  } else {
    Result<Session> fetched = co_await fetch_native_session(client, credential);
    session = SONDREL_CO_TRY(std::move(fetched));
  }

  Result<Capability> requested =
      co_await request_capability(state, expected, client, credential, device_id, session);
  Capability capability = SONDREL_CO_TRY(std::move(requested));

  // The capability names a newer session: fetch it and reconcile.
  if (capability.session_generation > session.generation) {
    Result<Session> fetched = co_await fetch_native_session(client, credential);
    Session newer = SONDREL_CO_TRY(std::move(fetched));
    SONDREL_CO_TRY(ensure_generation(state, expected));
    session = SONDREL_CO_TRY(reconcile_session(session, capability, newer, clock.system_now()));
  }

  int64_t refresh_after = SONDREL_CO_TRY(accepted_refresh_after(capability, session, clock));
  Result<void> stored =
      co_await store_capability(state, expected, session, capability, refresh_after, stop);
  SONDREL_CO_TRY(std::move(stored));
  co_return std::make_pair(std::move(session), std::move(capability));
}

}  // namespace sondrel::native_auth
