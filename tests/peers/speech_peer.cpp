#include "speech_peer.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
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
  std::shared_ptr<MintedTokens> live_minted = std::make_shared<MintedTokens>();
  Json connections = Json::array();
  std::atomic<size_t> accepted{0};
  // The texts the voice-activity mode commits, one per loud stretch, across every connection.
  std::mutex vad_mutex;
  std::vector<std::string> vad_texts;  // guarded by vad_mutex
  size_t vad_used = 0;                 // guarded by vad_mutex

  std::string next_vad_text() {
    std::lock_guard lock(vad_mutex);
    if (vad_used < vad_texts.size()) return vad_texts[vad_used++];
    return "(no scripted text)";
  }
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
  // The meeting variant's messages: their own key order and an optional "previous_text".
  bool meeting = false;
  size_t messages = 0;
  Json faults = Json::array();
  Json previous_texts = Json::array();  // [message index, text]

  void take(const WebSocketMessage& message) {
    if (meeting) {
      take_meeting(message);
      return;
    }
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

  void add_samples(const std::string& bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      auto low = static_cast<uint8_t>(bytes[i]);
      auto high = static_cast<uint8_t>(bytes[i + 1]);
      samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8))));
    }
  }

  void take_meeting(const WebSocketMessage& message) {
    size_t index = messages++;
    auto fault = [&](const std::string& why) {
      ++bad;
      faults.push_back("message " + std::to_string(index) + ": " + why);
    };
    if (message.binary) return fault("binary");
    Result<JsonDocument> parsed = JsonDocument::parse(message.data);
    if (!parsed || parsed->root().kind() != JsonKind::object) return fault("not a JSON object");
    std::vector<std::string_view> keys;
    std::vector<JsonView> values;
    for (const JsonView::Member& m : parsed->root().members()) {
      keys.push_back(m.key.as_string());
      values.push_back(m.value);
    }
    const std::vector<std::string_view> plain = {"audio_base_64", "commit", "message_type",
                                                 "sample_rate"};
    const std::vector<std::string_view> with_text = {"audio_base_64", "commit", "message_type",
                                                     "previous_text", "sample_rate"};
    if (keys != plain && keys != with_text) return fault("keys not in ascending byte order");
    JsonView rate = values.back();
    if (values[0].kind() != JsonKind::string || values[1].kind() != JsonKind::boolean ||
        values[2].kind() != JsonKind::string || values[2].as_string() != "input_audio_chunk" ||
        rate.kind() != JsonKind::unsigned_integer || rate.as_unsigned() != 16000) {
      return fault("a member of the wrong type or value");
    }
    if (keys == with_text) {
      JsonView text = values[3];
      if (text.kind() != JsonKind::string || text.as_string().empty()) {
        return fault("previous_text is not a non-empty text");
      }
      size_t chars = 0;
      for (char c : text.as_string()) chars += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
      if (chars > 50) return fault("previous_text longer than 50 characters");
      if (index != 0) return fault("previous_text after the first message");
      previous_texts.push_back(Json::array({index, std::string(text.as_string())}));
    }
    bool commit = values[1].as_bool();
    Result<std::string> bytes =
        base64_decode(values[0].as_string(), Base64Alphabet::kStandard, Base64Padding::kPadded);
    if (!bytes || bytes->size() % 2 != 0) return fault("no Base64 of whole 16-bit samples");
    if (bytes->empty() != commit) return fault("audio with the commit, or empty audio without");
    if (commit_seen) return fault("a message after the final commit");
    if (commit) {
      commit_seen = true;
      return;
    }
    audio_seen = true;
    max_chunk = std::max(max_chunk, bytes->size() / 2);
    add_samples(*bytes);
  }

  Json note() const {
    return Json{{"faults", faults},
                {"previous_text", previous_texts},
                {"samples", samples.size()},
                {"commit", commit_seen}};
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

// The service's voice-activity commits: a loud stretch (samples louder than AudioHeard::kLoud)
// is committed once a second of quiet follows it, or at the final commit, with the next
// scripted text and its words spread evenly over the stretch.
struct VoiceActivity {
  static constexpr size_t kQuietSamples = 16000;

  size_t scanned = 0;
  std::optional<size_t> first_loud;
  size_t last_loud = 0;

  // The stretches that `heard` closed since the last call, as [first, end) sample ranges.
  std::vector<std::pair<size_t, size_t>> scan(const AudioHeard& heard) {
    std::vector<std::pair<size_t, size_t>> closed;
    for (; scanned < heard.samples.size(); ++scanned) {
      if (std::abs(heard.samples[scanned]) > AudioHeard::kLoud) {
        if (!first_loud) first_loud = scanned;
        last_loud = scanned;
      } else if (first_loud && scanned - last_loud >= kQuietSamples) {
        closed.emplace_back(*first_loud, last_loud + 1);
        first_loud.reset();
      }
    }
    if (heard.commit_seen && first_loud) {
      closed.emplace_back(*first_loud, last_loud + 1);
      first_loud.reset();
    }
    return closed;
  }
};

Json vad_commit(const std::string& text, std::pair<size_t, size_t> stretch) {
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size();) {
    size_t space = text.find(' ', at);
    if (space == std::string::npos) space = text.size();
    if (space > at) words.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  const double from = static_cast<double>(stretch.first) / 16000.0;
  const double span = static_cast<double>(stretch.second - stretch.first) / 16000.0;
  Json entries = Json::array();
  for (size_t i = 0; i < words.size(); ++i) {
    double start = from + span * static_cast<double>(i) / static_cast<double>(words.size());
    double end = from + span * static_cast<double>(i + 1) / static_cast<double>(words.size());
    if (i > 0)
      entries.push_back({{"text", " "}, {"start", start}, {"end", start}, {"type", "spacing"}});
    entries.push_back({{"text", words[i]}, {"start", start}, {"end", end}, {"type", "word"}});
  }
  return Json{{"message_type", "committed_transcript_with_timestamps"},
              {"text", text},
              {"language_code", "en"},
              {"words", entries}};
}

// Why the query is not the meeting query the client must send, or nothing.
std::optional<std::string> meeting_query_fault(const QueryPairs& pairs) {
  const std::vector<std::pair<std::string, std::string>> fixed = {
      {"model_id", "scribe_v3_live"},
      {"audio_format", "pcm_16000"},
      {"token", ""},
      {"commit_strategy", "vad"},
      {"vad_silence_threshold_secs", "1.0"},
      {"include_timestamps", "true"}};
  if (pairs.size() < fixed.size()) return "too few query keys";
  for (size_t i = 0; i < fixed.size(); ++i) {
    if (pairs[i].first != fixed[i].first) {
      return "query key " + std::to_string(i) + " is not " + fixed[i].first;
    }
    if (fixed[i].first != "token" && pairs[i].second != fixed[i].second) return fixed[i].first;
  }
  size_t i = fixed.size();
  if (i < pairs.size() && pairs[i].first == "language_code") {
    const std::string& language = pairs[i].second;
    if (language.empty() || std::isspace(static_cast<unsigned char>(language.front())) ||
        std::isspace(static_cast<unsigned char>(language.back()))) {
      return "language_code is blank or untrimmed";
    }
    std::string lower;
    for (char c : language) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "auto" || lower == "system") return "language_code asks for detection";
    ++i;
  }
  for (; i < pairs.size(); ++i) {
    if (pairs[i].first != "keyterms") return "unexpected query key " + pairs[i].first;
    if (pairs[i].second.empty()) return "an empty keyterms";
  }
  return std::nullopt;
}

bool is_meeting_query(const QueryPairs& pairs) {
  return std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) {
    return pair.first == "commit_strategy" && pair.second == "vad";
  });
}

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

// Reads one client message into `heard`; false once the connection ended. A meeting
// connection's checks go into its record entry as "speech" after every message.
Task<bool> read_one(WebSocket& socket, AudioHeard& heard, PeerUpgrade* upgrade = nullptr) {
  Result<WebSocketMessage> got = co_await socket.read();
  if (!got) {
    heard.ended = true;
    co_return false;
  }
  heard.take(*got);
  if (upgrade != nullptr && heard.meeting) upgrade->note("speech", heard.note());
  co_return true;
}

// Commits each loud stretch as it closes, until the connection ends.
Task<void> run_voice_activity(WebSocket& socket, AudioHeard& heard, SpeechState& state,
                              PeerUpgrade* upgrade) {
  VoiceActivity vad;
  while (co_await read_one(socket, heard, upgrade)) {
    for (std::pair<size_t, size_t> stretch : vad.scan(heard)) {
      WebSocketMessage frame(false, vad_commit(state.next_vad_text(), stretch).dump());
      if (!co_await socket.write(std::move(frame))) co_return;
    }
  }
}

Task<void> run_steps(std::unique_ptr<WebSocket> socket, Json steps, SpeechState& state,
                     PeerUpgrade* upgrade, bool meeting) {
  AudioHeard heard;
  heard.meeting = meeting;
  if (meeting) upgrade->note("speech", heard.note());
  for (const Json& step : steps) {
    if (step.contains("send")) {
      WebSocketMessage frame(false, step["send"].dump());
      if (!co_await socket->write(std::move(frame))) break;
    } else if (step.contains("send_text")) {
      WebSocketMessage frame(false, step["send_text"].get<std::string>());
      if (!co_await socket->write(std::move(frame))) break;
    } else if (step.contains("send_binary")) {
      WebSocketMessage frame(true, step["send_binary"].get<std::string>());
      if (!co_await socket->write(std::move(frame))) break;
    } else if (step.contains("wait") && step["wait"].is_object()) {
      size_t samples = step["wait"].value("samples", size_t{0});
      while (heard.samples.size() < samples && !heard.commit_seen) {
        if (!co_await read_one(*socket, heard, upgrade)) break;
      }
      if (heard.ended) co_return;
    } else if (step.contains("wait")) {
      bool commit = step["wait"] == "commit";
      while (!(commit ? heard.commit_seen : heard.audio_seen)) {
        if (!co_await read_one(*socket, heard, upgrade)) break;
      }
      if (heard.ended) co_return;
    } else if (step.contains("vad")) {
      co_await run_voice_activity(*socket, heard, state, upgrade);
      co_return;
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
  while (co_await read_one(*socket, heard, upgrade)) {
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
  const bool meeting = is_meeting_query(query);
  if (std::optional<std::string> fault =
          meeting ? meeting_query_fault(query) : query_fault(query)) {
    co_await upgrade.refuse(plain(400, *fault));
    co_return;
  }
  MintedTokens& tokens = meeting ? *state->live_minted : *state->minted;
  if (!tokens.use(query[2].second)) {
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
  co_await run_steps(std::move(*socket), connection.value("steps", Json::array()), *state, &upgrade,
                     meeting);
}

}  // namespace

Result<PeerService> make_speech_peer(PeerContext& context) {
  auto state = std::make_shared<SpeechState>();
  Json api_script = Json::object();
  for (const auto& [key, value] : context.script.items()) {
    if (key == "api" && value.is_object()) {
      api_script = value;
    } else if (key == "vad_texts" && value.is_array()) {
      for (const Json& text : value) {
        if (!text.is_string()) return make_error("script: vad_texts must be texts");
        state->vad_texts.push_back(text.get<std::string>());
      }
    } else if (key == "connections" && value.is_array()) {
      for (const Json& c : value) {
        if (!c.is_object()) return make_error("script: a connection must be an object");
      }
      state->connections = value;
    } else {
      return make_error("script: unknown key or wrong type \"" + key + "\"");
    }
  }
  Result<PeerService> service = make_api_service(api_script, state->minted, state->live_minted);
  if (!service) return service;
  service->websocket = [state](PeerUpgrade upgrade) {
    return serve_socket(state, std::move(upgrade));
  };
  return service;
}

}  // namespace sondrel::peers
