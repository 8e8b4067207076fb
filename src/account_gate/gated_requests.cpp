#include "account_gate/gated_requests.hpp"

#include <utility>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "bridge/payloads.hpp"

namespace sondrel::account_gate {
namespace {

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a native route reaches the product API's own services (meetings, weather).
Result<HttpRequest> native_api_request(const AccountGate& gate, std::string method,
                                       const std::string& path, std::string_view refusal) {
  std::optional<AccountGateConfig> snapshot = gate.account_gate_snapshot();
  std::optional<NativeApiTarget> target;
  if (snapshot) target = native_api_target(*snapshot);
  if (!target) return make_error(std::string(refusal));
  HttpRequest request(std::move(method), target->api_base + path);
  request.headers.push_back({"Authorization", "Bearer " + target->capability});
  request.follow_redirects = false;
  return request;
}

}  // namespace

GateRoute gate_route(const AccountGateConfig& config, std::string_view function,
                     std::string_view path) {
  GateRoute route;
  if (std::optional<NativeApiTarget> target = native_api_target(config)) {
    route.native = true;
    route.label = kCloudflareLabel;
    route.address = target->api_base + std::string(path);
    route.headers.push_back({"Authorization", "Bearer " + target->capability});
    return route;
  }
  route.label = kSupabaseLabel;
  route.address = std::string(without_trailing_slashes(config.supabase_url.value_or(""))) +
                  "/functions/v1/" + std::string(function);
  route.headers.push_back({"apikey", config.anon_key.value_or("")});
  route.headers.push_back({"Authorization", "Bearer " + config.access_token.value_or("")});
  return route;
}

std::string gate_error_text(const nlohmann::json& body, std::string_view function, int status) {
  std::string fallback = std::string(function) + "_failed_" + std::to_string(status);
  if (!body.is_object()) return fallback;
  for (std::string_view key : {"detail", "reason", "error"}) {
    if (std::optional<std::string> text = string_member(body, key)) return *text;
  }
  auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return fallback;
  // A "code" that is there but not a text ends the search: the "message" is not asked.
  if (error->contains("code")) return string_member(*error, "code").value_or(fallback);
  return string_member(*error, "message").value_or(fallback);
}

void emit_account_gate_message(shell::Shell& shell, std::string_view reason,
                               std::string_view message) {
  bridge::AccountGateMessage payload{std::string(reason), std::string(message)};
  (void)shell.emit("account-gate-message", write_json_text(payload));
}

Task<Result<nlohmann::json>> account_gate_post(AccountGate& gate, shell::Shell& shell,
                                               std::string function, std::string path,
                                               nlohmann::json body, std::stop_token stop) {
  std::string text = write_json_text(body);
  Result<nlohmann::json> reply = co_await account_gate_post_text(
      gate, shell, std::move(function), std::move(path), std::move(text), std::move(stop));
  co_return reply;
}

Task<Result<nlohmann::json>> account_gate_post_text(AccountGate& gate, shell::Shell& shell,
                                                    std::string function, std::string path,
                                                    std::string body_text, std::stop_token stop) {
  std::optional<AccountGateConfig> snapshot = gate.account_gate_snapshot();
  if (!snapshot) {
    emit_account_gate_message(shell, kSignedOutReason, kSignedOutServiceMessage);
    co_return make_error(std::string(kSignedOutReason));
  }
  GateRoute route = gate_route(*snapshot, function, path);
  HttpRequest request("POST", std::move(route.address));
  request.headers = std::move(route.headers);
  request.body = JsonBody{std::move(body_text)};
  request.follow_redirects = false;
  request.is_cancelled = [stop] { return stop.stop_requested(); };

  Result<HttpResponse> response = co_await http_send(gate.runtime(), std::move(request));
  std::optional<std::string> failure;
  Result<nlohmann::json> value = make_error("");
  if (!response) {
    // The caller abandoned the request and reports its own error.
    if (response.error().code == ErrorCode::cancelled) {
      co_return make_error(response.error().message);
    }
    failure = response.error().message;
  } else {
    value = parse_json_value(response->body);
    if (!value) failure = value.error().message;
  }
  if (failure) {
    std::string line =
        "[" + std::string(route.label) + "] " + function + " request failed: " + *failure;
    (void)shell.emit("dev-log", write_json_text(line));
    co_return make_error(std::move(*failure));
  }
  if (response->status >= 200 && response->status <= 299) co_return std::move(*value);
  co_return make_error(gate_error_text(*value, function, response->status));
}

Task<Result<nlohmann::json>> request_cloud_cleanup(AccountGate& gate, shell::Shell& shell,
                                                   nlohmann::json body, std::stop_token stop) {
  std::string function(kCleanupFunction);
  std::string path(kCleanupPath);
  Result<nlohmann::json> reply = co_await account_gate_post(
      gate, shell, std::move(function), std::move(path), std::move(body), std::move(stop));
  co_return reply;
}

Task<Result<nlohmann::json>> request_cloud_cleanup_text(AccountGate& gate, shell::Shell& shell,
                                                        std::string body_text,
                                                        std::stop_token stop) {
  std::string function(kCleanupFunction);
  std::string path(kCleanupPath);
  Result<nlohmann::json> reply = co_await account_gate_post_text(
      gate, shell, std::move(function), std::move(path), std::move(body_text), std::move(stop));
  co_return reply;
}

Result<HttpRequest> meetings_api_request(const AccountGate& gate, std::string method,
                                         std::string_view path) {
  return native_api_request(gate, std::move(method), "/v1/meetings/" + std::string(path),
                            kMeetingsSignInAgain);
}

Result<HttpRequest> weather_api_request(const AccountGate& gate) {
  return native_api_request(gate, "GET", "/v1/weather", kWeatherSessionExpired);
}

}  // namespace sondrel::account_gate
