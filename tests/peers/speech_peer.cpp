#include "speech_peer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api_peer.hpp"
#include "base/base64.hpp"
#include "base/json_reader.hpp"
#include "base/url.hpp"
#include "scripted_routes.hpp"

namespace sondrel::peers {
namespace {

using Json = nlohmann::ordered_json;
using Response = LoopbackHttpServer::Response;

constexpr std::string_view kRealtimePath = "/v1/speech-to-text/realtime";

struct SpeechState {
  std::shared_ptr<MintedTokens> minted = std::make_shared<MintedTokens>();
  Json connections = Json::array();
  std::atomic<size_t> accepted{0};
};

// What one connection heard of the client's audio.
struct AudioHeard {
  static constexpr int kLoud = 1000;

  std::vector<int16_t> samples;
  size_t max_chunk = 0;
  uint64_t bad = 0;
  bool audio_seen = false;
  bool commit_seen = false;
  bool ended = false;

  void take(const WebSocketMessage& message) {
    if (message.binary) {
      ++bad;
      return;
    }
    Result<JsonDocument> parsed = JsonDocument::parse(message.data);
    if (!parsed || parsed->root().kind() != JsonKind::object || parsed->root().size() != 4) {
      ++bad;
      return;
    }
    std::vector<std::string_view> keys;
    std::vector<JsonView> values;
    for (const JsonView::Member& m : parsed->root().members()) {
      keys.push_back(m.key.as_string());
      values.push_back(m.value);
    }
    if (keys != std::vector<std::string_view>{"message_type", "audio_base_64", "commit",
                                              "sample_rate"} ||
        values[0].kind() != JsonKind::string || values[0].as_string() != "input_audio_chunk" ||
        values[1].kind() != JsonKind::string || values[2].kind() != JsonKind::boolean ||
        values[3].kind() != JsonKind::unsigned_integer || values[3].as_unsigned() != 16000) {
      ++bad;
      return;
    }
    bool commit = values[2].as_bool();
    Result<std::string> bytes =
        base64_decode(values[1].as_string(), Base64Alphabet::kStandard, Base64Padding::kPadded);
    if (!bytes || bytes->size() % 2 != 0 || bytes->empty() != commit) {
      ++bad;
      return;
    }
    if (commit) {
      commit_seen = true;
      return;
    }
    audio_seen = true;
    max_chunk = std::max(max_chunk, bytes->size() / 2);
    for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
      auto low = static_cast<uint8_t>((*bytes)[i]);
      auto high = static_cast<uint8_t>((*bytes)[i + 1]);
      samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8))));
    }
  }

  // The loud stretch runs from the first to the last sample louder than kLoud.
  std::pair<size_t, size_t> loud_stretch() const {
    size_t first = samples.size();
    size_t last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      if (std::abs(samples[i]) <= kLoud) continue;
      first = std::min(first, i);
      last = i;
    }
    return {first, first < samples.size() ? last - first + 1 : 0};
  }

  std::string report() const {
    auto [first, loud] = loud_stretch();
    double squares = 0;
    for (size_t i = first; i < first + loud; ++i)
      squares += static_cast<double>(samples[i]) * samples[i];
    long rms = loud == 0 ? 0 : std::lround(std::sqrt(squares / static_cast<double>(loud)));
    return "samples=" + std::to_string(samples.size()) + " loud=" + std::to_string(loud) +
           " max_chunk=" + std::to_string(max_chunk) + " rms=" + std::to_string(rms) +
           " bad=" + std::to_string(bad);
  }
};

// Why the query is not the one the client must send, or nothing.
std::optional<std::string> query_fault(const QueryPairs& pairs) {
  const std::vector<std::string> fixed = {"model_id", "audio_format", "token", "commit_strategy",
                                          "no_verbatim"};
  if (pairs.size() < fixed.size()) return "too few query keys";
  for (size_t i = 0; i < fixed.size(); ++i) {
    if (pairs[i].first != fixed[i]) return "query key " + std::to_string(i) + " is not " + fixed[i];
  }
  if (pairs[0].second != "scribe_v3_live") return "model_id";
  if (pairs[1].second != "pcm_16000") return "audio_format";
  if (pairs[3].second != "manual") return "commit_strategy";
  if (pairs[4].second != "true" && pairs[4].second != "false") return "no_verbatim";
  size_t i = fixed.size();
  if (i < pairs.size() && pairs[i].first == "language_code") {
    if (pairs[i].second.empty()) return "empty language_code";
    ++i;
  }
  for (; i < pairs.size(); ++i) {
    if (pairs[i].first != "keyterms") return "unexpected query key " + pairs[i].first;
  }
  return std::nullopt;
}

Json default_connection() {
  return Json{
      {"steps",
       Json::array({
           Json{{"send", {{"message_type", "session_started"}, {"session_id", "peer-session"}}}},
           Json{{"wait", "commit"}},
           Json{{"report_audio", true}},
       })}};
}

// Reads one client message into `heard`; false once the connection ended.
Task<bool> read_one(WebSocket& socket, AudioHeard& heard) {
  Result<WebSocketMessage> got = co_await socket.read();
  if (!got) {
    heard.ended = true;
    co_return false;
  }
  heard.take(*got);
  co_return true;
}

Task<void> run_steps(std::unique_ptr<WebSocket> socket, Json steps) {
  AudioHeard heard;
  for (const Json& step : steps) {
    if (step.contains("send")) {
      WebSocketMessage frame(false, step["send"].dump());
      if (!co_await socket->write(std::move(frame))) break;
    } else if (step.contains("send_text")) {
      WebSocketMessage frame(false, step["send_text"].get<std::string>());
      if (!co_await socket->write(std::move(frame))) break;
    } else if (step.contains("wait")) {
      bool commit = step["wait"] == "commit";
      while (!(commit ? heard.commit_seen : heard.audio_seen)) {
        if (!co_await read_one(*socket, heard)) break;
      }
      if (heard.ended) co_return;
    } else if (step.contains("sleep_ms")) {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      timer.expires_after(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
      co_await timer.async_wait(asio::use_awaitable);
    } else if (step.contains("close")) {
      const Json& close = step["close"];
      (void)co_await socket->close(static_cast<uint16_t>(close.value("code", 1000)),
                                   close.value("reason", std::string()));
      co_return;
    } else if (step.contains("drop")) {
      co_return;  // destroying the socket drops the connection without a close frame
    } else if (step.contains("report_audio") || step.contains("commit_if_heard")) {
      // A scripted text stands for what was said only when something was said: silence, or
      // too short a sound, gets the report instead, which no test expects as its text.
      std::string text = heard.report();
      if (step.contains("commit_if_heard")) {
        const Json& expect = step["commit_if_heard"];
        size_t min_loud = static_cast<size_t>(expect.value("min_loud_ms", 300)) * 16;
        if (heard.loud_stretch().second >= min_loud) text = expect["text"].get<std::string>();
      }
      Json report = {{"message_type", "committed_transcript"}, {"text", text}};
      WebSocketMessage frame(false, report.dump());
      if (!co_await socket->write(std::move(frame))) break;
    }
  }
  // Reading on answers the client's close.
  while (co_await read_one(*socket, heard)) {
  }
}

Response plain(int status, std::string text) {
  return Response{status, {{"Content-Type", "text/plain"}}, std::move(text)};
}

Task<void> serve_socket(std::shared_ptr<SpeechState> state, PeerUpgrade upgrade) {
  const std::string& target = upgrade.request().target;
  if (path_of(target) != kRealtimePath) {
    co_await upgrade.refuse(plain(404, "no such socket"));
    co_return;
  }
  size_t mark = target.find('?');
  QueryPairs query =
      parse_form_query(mark == std::string::npos ? std::string_view() : target.substr(mark + 1));
  if (std::optional<std::string> fault = query_fault(query)) {
    co_await upgrade.refuse(plain(400, *fault));
    co_return;
  }
  if (!state->minted->use(query[2].second)) {
    co_await upgrade.refuse(plain(401, "unknown or used token"));
    co_return;
  }
  size_t index = state->accepted++;
  Json connection = default_connection();
  if (!state->connections.empty()) {
    connection = state->connections[std::min(index, state->connections.size() - 1)];
  }
  if (connection.contains("refuse")) {
    co_await upgrade.refuse(plain(connection["refuse"].get<int>(), "refused by the script"));
    co_return;
  }
  Result<std::unique_ptr<WebSocket>> socket = co_await upgrade.accept();
  if (!socket) co_return;
  co_await run_steps(std::move(*socket), connection.value("steps", Json::array()));
}

}  // namespace

Result<PeerService> make_speech_peer(PeerContext& context) {
  auto state = std::make_shared<SpeechState>();
  Json api_script = Json::object();
  for (const auto& [key, value] : context.script.items()) {
    if (key == "api" && value.is_object()) {
      api_script = value;
    } else if (key == "connections" && value.is_array()) {
      for (const Json& c : value) {
        if (!c.is_object()) return make_error("script: a connection must be an object");
      }
      state->connections = value;
    } else {
      return make_error("script: unknown key or wrong type \"" + key + "\"");
    }
  }
  Result<PeerService> service = make_api_service(api_script, state->minted);
  if (!service) return service;
  service->websocket = [state](PeerUpgrade upgrade) {
    return serve_socket(state, std::move(upgrade));
  };
  return service;
}

}  // namespace sondrel::peers
