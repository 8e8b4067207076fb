#include "offline/local_chat.hpp"

#include "base/base64.hpp"
#include "base/http_client.hpp"
#include "base/json_writer.hpp"
#include "offline/engine.hpp"

namespace sondrel::offline {
namespace {

constexpr std::string_view kConnectFailed =
    "Could not connect to the local model. It may have stopped. Retry setup to restart it.";

bool is_error_status(int status) { return status >= 400 && status <= 599; }

// An upper bound of the compact text's size, close for the bodies whose bulk is one string.
size_t text_size_bound(const nlohmann::json& value) {
  size_t bytes = 32;  // punctuation, numbers and literals
  if (value.is_string()) return bytes + value.get_ref<const std::string&>().size() * 6 / 5;
  if (value.is_object()) {
    for (const auto& member : value.items())
      bytes += member.key().size() + text_size_bound(member.value());
  } else if (value.is_array()) {
    for (const auto& element : value) bytes += text_size_bound(element);
  }
  return bytes;
}

HttpRequest chat_request(const LocalEndpoint& endpoint, const nlohmann::json& body,
                         std::chrono::milliseconds timeout) {
  HttpRequest request("POST", endpoint.url);
  request.headers.push_back({"Authorization", "Bearer " + endpoint.api_key});
  // A speech request carries megabytes of Base64: the project's writer copies plain text eight
  // bytes at a time (nlohmann's escapes it byte by byte), into a buffer sized once.
  JsonWriter writer;
  writer.reserve(text_size_bound(body));
  writer.value(body);
  request.body = JsonBody{writer.take_text()};
  request.timeout = timeout;
  request.no_proxy = true;
  return request;
}

Result<nlohmann::json> parse_reply(const std::string& body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return make_error(e.what(), ErrorCode::invalid_input);
  }
}

// The audio's Base64 text is the request's bulk: it is moved into place, since an initializer
// list would copy it at every level of the body.
nlohmann::json audio_part(std::string_view wav) {
  nlohmann::json input = nlohmann::json::object();
  input["data"] = base64_encode(wav);
  input["format"] = "wav";
  nlohmann::json part = nlohmann::json::object();
  part["type"] = "input_audio";
  part["input_audio"] = std::move(input);
  return part;
}

nlohmann::json chat_message(std::string_view role, nlohmann::json content) {
  nlohmann::json message = nlohmann::json::object();
  message["role"] = role;
  message["content"] = std::move(content);
  return message;
}

}  // namespace

std::string local_model_error(const LocalRequestError& failure, std::chrono::milliseconds timeout) {
  if (failure.error.code == ErrorCode::timed_out) {
    return "The local model did not respond within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
           " seconds. The first warmup can take longer on this computer. Close other demanding "
           "apps and retry setup.";
  }
  if (failure.error.code == ErrorCode::network) return std::string(kConnectFailed);
  if (failure.http_status) {
    return "The local model returned an error (HTTP " + std::to_string(*failure.http_status) +
           "). Retry setup; if this continues, try another quality option.";
  }
  return "Could not read the local model's response: " + failure.error.message;
}

Task<Result<nlohmann::json>> post_chat_completion(Engine& engine, const LocalEndpoint& endpoint,
                                                  const nlohmann::json& body,
                                                  std::stop_token abandon) {
  const LocalModelTimings& timings = engine.timings();
  std::chrono::milliseconds timeout = timings.chat_timeout;
  {
    Engine::Locked state = engine.lock_state();
    if (state->phase == phase::kChecking) timeout = timings.checking_chat_timeout;
  }
  co_return co_await post_chat_completion_within(engine, endpoint, body, timeout, timeout,
                                                 std::move(abandon));
}

Task<Result<nlohmann::json>> post_chat_completion_within(Engine& engine,
                                                         const LocalEndpoint& endpoint,
                                                         const nlohmann::json& body,
                                                         std::chrono::milliseconds timeout,
                                                         std::chrono::milliseconds worded_timeout,
                                                         std::stop_token abandon) {
  HttpRequest request = chat_request(endpoint, body, timeout);
  if (abandon.stop_possible()) {
    request.is_cancelled = [abandon] { return abandon.stop_requested(); };
  }
  Result<HttpResponse> response = co_await http_send(engine.runtime(), std::move(request));
  if (!response) {
    co_return make_error(local_model_error({response.error(), std::nullopt}, worded_timeout),
                         response.error().code);
  }
  if (is_error_status(response->status)) {
    co_return make_error(
        local_model_error(
            {Error{"HTTP status " + std::to_string(response->status)}, response->status},
            worded_timeout),
        ErrorCode::unavailable);
  }
  Result<nlohmann::json> reply = parse_reply(response->body);
  if (!reply) {
    co_return make_error(local_model_error({reply.error(), std::nullopt}, worded_timeout),
                         ErrorCode::invalid_input);
  }
  co_return std::move(*reply);
}

Result<nlohmann::json> post_chat_completion_blocking(Engine& engine, const LocalEndpoint& endpoint,
                                                     const nlohmann::json& body) {
  const std::string& url = endpoint.url;
  Result<HttpResponse> response =
      http_send(chat_request(endpoint, body, engine.timings().blocking_chat_timeout));
  if (!response) {
    std::string what = response.error().kind == kHttpFailedInBody
                           ? "error reading response body for url ("
                           : "error sending request for url (";
    return make_error(what + url + "): " + response.error().message, response.error().code);
  }
  if (is_error_status(response->status)) {
    return make_error("HTTP status " + std::to_string(response->status) + " for url (" + url + ")",
                      ErrorCode::unavailable);
  }
  Result<nlohmann::json> reply = parse_reply(response->body);
  if (!reply) {
    return make_error(
        "error decoding response body for url (" + url + "): " + reply.error().message,
        ErrorCode::invalid_input);
  }
  return std::move(*reply);
}

nlohmann::json build_audio_request(std::string_view wav, std::string_view text) {
  nlohmann::json content = nlohmann::json::array();
  content.push_back(audio_part(wav));
  content.push_back({{"type", "text"}, {"text", text}});
  nlohmann::json messages = nlohmann::json::array();
  messages.push_back(chat_message("user", std::move(content)));
  nlohmann::json body = {{"temperature", 0},
                         {"max_tokens", 2048},
                         {"stream", false},
                         {"cache_prompt", true},
                         {"chat_template_kwargs", {{"enable_thinking", false}}}};
  body["messages"] = std::move(messages);
  return body;
}

nlohmann::json build_system_audio_request(std::string_view wav, std::string_view system_text) {
  nlohmann::json content = nlohmann::json::array();
  content.push_back(audio_part(wav));
  nlohmann::json messages = nlohmann::json::array();
  messages.push_back(chat_message("system", system_text));
  messages.push_back(chat_message("user", std::move(content)));
  nlohmann::json body = {{"temperature", 0}, {"max_tokens", 2048}, {"stream", false}};
  body["messages"] = std::move(messages);
  return body;
}

}  // namespace sondrel::offline
