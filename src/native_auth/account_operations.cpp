#include "native_auth/account_operations.hpp"

#include <algorithm>
#include <array>

#include "base/json_writer.hpp"
#include "base/url.hpp"
#include "native_auth/broker_client.hpp"
#include "native_auth/capability.hpp"
#include "native_auth/credential_store.hpp"

namespace sondrel::native_auth {
namespace {

// "get_usage_analytics" feeds the home page's statistics.
constexpr std::array<std::string_view, 7> kAccountOperations = {
    "sync_settings",       "sync_account_data", "get_account_state",  "share_meeting",
    "generate_note_title", "sync_meetings",     "get_usage_analytics"};

}  // namespace

bool is_account_operation(std::string_view operation) {
  return std::find(kAccountOperations.begin(), kAccountOperations.end(), operation) !=
         kAccountOperations.end();
}

bool is_valid_time_zone_argument(std::string_view time_zone) {
  if (time_zone.empty() || time_zone.size() > kTimeZoneMaxLength) return false;
  return std::all_of(time_zone.begin(), time_zone.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '+' || c == '-' || c == '/';
  });
}

namespace {

// The operation's checked reply, both as text and as a value.
Task<Result<BrokerReply>> send_account_operation(std::shared_ptr<NativeAuthState> state,
                                                 std::string operation, nlohmann::json body,
                                                 std::optional<std::string> expected_user) {
  if (!is_account_operation(operation) || !body.is_object()) co_return make_error(kInvalidRequest);
  std::string text = write_json_text(body);
  if (text.size() > kAccountBodyLimit) co_return make_error(kRequestTooLarge);

  const uint64_t generation = state->auth_generation.load();
  Session snapshot;
  std::string credential;
  {
    AsyncMutex::Guard held = co_await state->credential_lock.lock();
    SONDREL_CO_TRY(ensure_generation(*state, generation));
    {
      AsyncMutex::Guard cache = co_await state->cache_lock.lock();
      if (!state->cache.session) co_return make_error(kReauthRequired);
      snapshot = *state->cache.session;
    }
    if (expected_user && *expected_user != snapshot.user.id) co_return make_error(kLoginCancelled);
    Result<std::optional<std::string>> loaded = co_await load_stored_credential(*state);
    if (!loaded) co_return make_error(kSecureStorageUnavailable);
    if (!*loaded) co_return make_error(kReauthRequired);
    if (!is_valid_stored_credential(**loaded)) co_return make_error(kInvalidStoredCredential);
    SONDREL_CO_TRY(ensure_generation(*state, generation));
    credential = std::move(**loaded);
  }

  std::string broker_url = state->services.broker_url ? state->services.broker_url() : "";
  NativeAuthHttpClient client = SONDREL_CO_TRY(
      native_auth_http_client(*state->services.runtime, *state->services.clock, broker_url));
  HttpRequest request = broker_request(client, "POST", "/api/account/" + operation, credential);
  request.body = JsonBody{std::move(text)};
  std::string label = "account/" + operation;
  Result<BrokerReply> sent =
      co_await send_broker_json_request(client, std::move(request), label, kAccountReplyLimit);
  BrokerReply reply = SONDREL_CO_TRY(std::move(sent));

  AsyncMutex::Guard cache = co_await state->cache_lock.lock();
  const std::optional<Session>& now = state->cache.session;
  if (state->auth_generation.load() != generation || !now || now->user.id != snapshot.user.id ||
      now->generation < snapshot.generation) {
    co_return make_error(kLoginCancelled);
  }
  SONDREL_CO_TRY(account_reply_result(operation, reply.status, reply.value));
  co_return reply;
}

}  // namespace

Task<Result<nlohmann::json>> run_account_operation(std::shared_ptr<NativeAuthState> state,
                                                   std::string operation, nlohmann::json body,
                                                   std::optional<std::string> expected_user) {
  Result<BrokerReply> sent = co_await send_account_operation(
      std::move(state), std::move(operation), std::move(body), std::move(expected_user));
  BrokerReply reply = SONDREL_CO_TRY(std::move(sent));
  co_return std::move(reply.value);
}

Task<Result<std::string>> run_account_operation_text(std::shared_ptr<NativeAuthState> state,
                                                     std::string operation, nlohmann::json body,
                                                     std::optional<std::string> expected_user) {
  Result<BrokerReply> sent = co_await send_account_operation(
      std::move(state), std::move(operation), std::move(body), std::move(expected_user));
  BrokerReply reply = SONDREL_CO_TRY(std::move(sent));
  co_return std::move(reply.body);
}

Task<Result<AccountSummary>> native_auth_get_summary(std::shared_ptr<NativeAuthState> state,
                                                     std::string time_zone) {
  if (!is_valid_time_zone_argument(time_zone)) co_return make_error(kInvalidTimeZone);
  const uint64_t generation = state->auth_generation.load();
  std::string credential;
  {
    AsyncMutex::Guard held = co_await state->credential_lock.lock();
    Result<std::optional<std::string>> loaded = co_await load_stored_credential(*state);
    if (!loaded) co_return make_error(kSecureStorageUnavailable);
    if (!*loaded) co_return make_error(kReauthRequired);
    SONDREL_CO_TRY(ensure_generation(*state, generation));
    credential = std::move(**loaded);
  }
  std::string broker_url = state->services.broker_url ? state->services.broker_url() : "";
  NativeAuthHttpClient client = SONDREL_CO_TRY(
      native_auth_http_client(*state->services.runtime, *state->services.clock, broker_url));
  HttpRequest request = broker_request(
      client, "GET", "/api/account?" + build_form_query({{"timeZone", time_zone}}), credential);
  auto reads = [](std::string_view body) { return bool(read_account_summary(body)); };
  std::string label = "summary";
  Result<std::string> text = co_await send_broker_record_request(client, std::move(request), label,
                                                                 kSummaryReplyLimit, reads);
  std::string body = SONDREL_CO_TRY(std::move(text));
  SONDREL_CO_TRY(ensure_generation(*state, generation));
  AccountSummary summary = SONDREL_CO_TRY(read_account_summary(body));
  if (summary.version != 1) co_return make_error(kInvalidAuthResponse);
  co_return summary;
}

}  // namespace sondrel::native_auth
