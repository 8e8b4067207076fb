#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "offline/local_servers.hpp"

// The client side of every local chat-completion request: POST "/v1/chat/completions" with the
// server's key as a bearer token and a JSON body; the reply is the body's JSON value.
namespace sondrel::offline {

class Engine;

inline constexpr std::string_view kChatCompletionsPath = "/v1/chat/completions";

// A failed local request: the HTTP client's error, or a reply with a status from 400 to 599.
struct LocalRequestError {
  Error error;
  std::optional<int> http_status;
};

// What the user sees for a failed local request that used a time-out of `timeout`, by the first
// rule that matches: time-out, no connection, an HTTP status, anything else (the client's text,
// without the address).
std::string local_model_error(const LocalRequestError& failure, std::chrono::milliseconds timeout);

// Sends `body` to the endpoint with 300 s for the whole exchange while the phase is "checking"
// (read once, as the request starts), else 60 s; a failure is a local_model_error message. A stop
// on `abandon` gives the request up (its connection closes) soon after.
Task<Result<nlohmann::json>> post_chat_completion(Engine& engine, const LocalEndpoint& endpoint,
                                                  const nlohmann::json& body,
                                                  std::stop_token abandon = {});

// The same with `timeout` for the whole exchange whatever the phase, its failures worded with
// `worded_timeout`.
Task<Result<nlohmann::json>> post_chat_completion_within(Engine& engine,
                                                         const LocalEndpoint& endpoint,
                                                         const nlohmann::json& body,
                                                         std::chrono::milliseconds timeout,
                                                         std::chrono::milliseconds worded_timeout,
                                                         std::stop_token abandon = {});

// The same from a plain thread, with 60 s whatever the phase; a failure is the client's own
// description, which names the address.
Result<nlohmann::json> post_chat_completion_blocking(Engine& engine, const LocalEndpoint& endpoint,
                                                     const nlohmann::json& body);

// The recognition body: one user message of the audio part (the WAV in Base64) and the text.
nlohmann::json build_audio_request(std::string_view wav, std::string_view text);
// A system message of `system_text`, then one user message of the audio part.
nlohmann::json build_system_audio_request(std::string_view wav, std::string_view system_text);

}  // namespace sondrel::offline
