#include "native_auth/broker_client.hpp"

#include <array>
#include <memory>
#include <utility>

#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "native_auth/credential_store.hpp"

namespace sondrel::native_auth {
namespace {

constexpr std::array<std::string_view, 11> kAccountErrorCodes = {
    "share_limit",       "rate_limited",        "reauth_required",  "invalid_request",
    "request_too_large", "account_forbidden",   "account_conflict", "account_rate_limited",
    "account_rejected",  "account_unavailable", "invalid_recipient"};
constexpr std::array<std::string_view, 4> kNativeOnlyErrorCodes = {
    "not_found", "auth_unavailable", "upstream_unavailable", "session_refresh_required"};

const std::string* error_string(const nlohmann::json& reply) {
  if (!reply.is_object()) return nullptr;
  auto found = reply.find("error");
  if (found == reply.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

int64_t whole_ms(Clock::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The 2xx body as it streams in, kept up to one byte past the limit so that an over-long body is
// known without holding all of it.
struct CappedBody {
  std::string bytes;
  bool over = false;
};

// Collects the reply body into the returned record, dropping it once it passes `limit`.
std::shared_ptr<CappedBody> capture_capped_body(HttpRequest& request, size_t limit) {
  auto capped = std::make_shared<CappedBody>();
  request.sink = StreamChunks{[capped, limit](std::string_view chunk) {
    if (capped->over) return;
    if (capped->bytes.size() + chunk.size() > limit) {
      capped->over = true;
      capped->bytes.clear();
      return;
    }
    capped->bytes.append(chunk);
  }};
  return capped;
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> value) {
  if (!value) return false;
  for (char c : *value) {
    auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 32 && u <= 126))) return false;
  }
  return value->substr(0, value->find(';')) == "application/json";
}

Result<NativeAuthHttpClient> native_auth_http_client(Runtime& runtime, Clock& clock,
                                                     std::string_view base_url,
                                                     std::stop_token stop) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  if (base_url.empty()) return make_error(std::string(kNativeAuthUnavailable));
  return NativeAuthHttpClient{&runtime, &clock, std::string(base_url), std::move(stop)};
}

HttpRequest broker_request(const NativeAuthHttpClient& client, std::string method,
                           std::string_view path, std::string_view credential) {
  HttpRequest request(std::move(method), client.base_url + std::string(path));
  if (!credential.empty()) {
    request.headers.push_back({"Authorization", "Bearer " + std::string(credential)});
  }
  request.connect_timeout = kBrokerConnectTimeout;
  request.timeout = kBrokerRequestTimeout;
  request.follow_redirects = false;
  if (client.stop.stop_possible()) {
    request.is_cancelled = [stop = client.stop] { return stop.stop_requested(); };
  }
  return request;
}

void log_native_auth_request(const Clock& clock, std::string_view label, Clock::SteadyTime start,
                             std::string_view status, std::string_view code) {
  log_failure(kLogTag, "operation=" + std::string(label) + " status=" + std::string(status) +
                           " code=" + std::string(code) +
                           " ms=" + std::to_string(whole_ms(clock.steady_now() - start)));
}

std::string_view transport_error_code(const Error& error) {
  switch (error.code) {
    case ErrorCode::timed_out:
      return "transport_timeout";
    case ErrorCode::network:
    case ErrorCode::tls:
      return "transport_connect";
    default:
      return "transport_failed";
  }
}

std::string account_error_code(const nlohmann::json& reply) {
  const std::string* error = error_string(reply);
  if (error == nullptr) return std::string(kNativeAuthUnavailable);
  if (*error == "invalid_session") return std::string(kReauthRequired);
  for (std::string_view code : kAccountErrorCodes) {
    if (*error == code) return *error;
  }
  return std::string(kNativeAuthUnavailable);
}

std::string native_error_code(const nlohmann::json& reply) {
  if (const std::string* error = error_string(reply)) {
    for (std::string_view code : kNativeOnlyErrorCodes) {
      if (*error == code) return *error;
    }
  }
  return account_error_code(reply);
}

Result<nlohmann::json> account_reply_result(std::string_view, int status,
                                            const nlohmann::json& reply) {
  if (status >= 200 && status <= 299) return reply;
  if (status == 401) return make_error(std::string(kReauthRequired));
  return make_error(account_error_code(reply));
}

Task<Result<BrokerReply>> send_broker_json_request(const NativeAuthHttpClient& client,
                                                   HttpRequest request, std::string label,
                                                   size_t limit) {
  const Clock& clock = *client.clock;
  Clock::SteadyTime start = clock.steady_now();
  std::shared_ptr<CappedBody> capped = capture_capped_body(request, limit);
  Result<HttpResponse> sent = co_await http_send(*client.runtime, std::move(request));
  if (!sent) {
    log_native_auth_request(clock, label, start, "none", transport_error_code(sent.error()));
    co_return make_error(std::string(kNativeAuthUnavailable));
  }
  const std::string status = std::to_string(sent->status);
  bool success = sent->status >= 200 && sent->status <= 299;
  if (!is_json_content_type(sent->header("Content-Type"))) {
    log_native_auth_request(clock, label, start, status, "invalid_content_type");
    co_return make_error(std::string(kInvalidAuthResponse));
  }
  std::string body = success ? std::move(capped->bytes) : std::move(sent->body);
  if ((success && capped->over) || body.size() > limit) {
    log_native_auth_request(clock, label, start, status, "response_too_large");
    co_return make_error(std::string(kInvalidAuthResponse));
  }
  Result<nlohmann::json> value = parse_json_value(body);
  if (!value) {
    log_native_auth_request(clock, label, start, status, "invalid_json");
    co_return make_error(std::string(kInvalidAuthResponse));
  }
  log_native_auth_request(clock, label, start, status, success ? "ok" : native_error_code(*value));
  co_return BrokerReply{sent->status, std::move(body), std::move(*value)};
}

Task<Result<Session>> fetch_native_session(const NativeAuthHttpClient& client,
                                           std::string credential) {
  const Clock& clock = *client.clock;
  Clock::SteadyTime start = clock.steady_now();
  HttpRequest request = broker_request(client, "GET", "/api/session", credential);
  auto capped = std::make_shared<CappedBody>();
  request.sink = StreamChunks{[capped](std::string_view chunk) {
    if (capped->over) return;
    if (capped->bytes.size() + chunk.size() > kSessionReplyLimit) {
      capped->over = true;
      capped->bytes.clear();
      return;
    }
    capped->bytes.append(chunk);
  }};
  Result<HttpResponse> sent = co_await http_send(*client.runtime, std::move(request));
  auto fail = [&](std::string_view code) -> Result<Session> {
    log_native_auth_request(clock, "session", start, "-", code);
    return make_error(std::string(code));
  };
  if (!sent) {
    log_native_auth_request(clock, "session", start, "none", transport_error_code(sent.error()));
    co_return make_error(std::string(kNativeAuthUnavailable));
  }
  if (sent->status < 200 || sent->status > 299) {
    co_return fail(sent->status == 401 ? kReauthRequired : kNativeAuthUnavailable);
  }
  if (!is_json_content_type(sent->header("Content-Type")) || capped->over) {
    co_return fail(kInvalidAuthResponse);
  }
  Result<SessionReply> reply = read_session_reply(capped->bytes);
  if (!reply) co_return fail(kInvalidAuthResponse);
  log_native_auth_request(clock, "session", start, "200", "ok");
  if (!is_usable_session_reply(*reply)) co_return make_error(std::string(kInvalidAuthResponse));
  co_return std::move(reply->session);
}

}  // namespace sondrel::native_auth

namespace sondrel::native_auth {

Task<Result<std::string>> send_broker_record_request(
    const NativeAuthHttpClient& client, HttpRequest request, std::string label, size_t limit,
    std::function<bool(std::string_view body)> accept) {
  const Clock& clock = *client.clock;
  Clock::SteadyTime start = clock.steady_now();
  std::shared_ptr<CappedBody> capped = capture_capped_body(request, limit);
  Result<HttpResponse> sent = co_await http_send(*client.runtime, std::move(request));
  if (!sent) {
    log_native_auth_request(clock, label, start, "none", transport_error_code(sent.error()));
    co_return make_error(kNativeAuthUnavailable, ErrorCode::unavailable);
  }
  std::string_view code;
  ErrorCode kind = ErrorCode::invalid_input;
  if (sent->status == 401) {
    code = kReauthRequired;
    kind = ErrorCode::refused;
  } else if (sent->status < 200 || sent->status > 299) {
    code = kNativeAuthUnavailable;
    kind = ErrorCode::unavailable;
  } else if (!is_json_content_type(sent->header("Content-Type")) || capped->over ||
             !accept(capped->bytes)) {
    code = kInvalidAuthResponse;
  }
  if (!code.empty()) {
    log_native_auth_request(clock, label, start, "-", code);
    co_return make_error(code, kind);
  }
  log_native_auth_request(clock, label, start, "200", "ok");
  co_return std::move(capped->bytes);
}

}  // namespace sondrel::native_auth
