#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/runtime.hpp"
#include "base/websocket_client.hpp"
#include "support/http_probe.hpp"
#include "support/peer_fixture.hpp"
#include "support/run_task.hpp"

namespace sondrel {
namespace {

using testing::ProbeRequest;
using Json = nlohmann::json;

const std::string kQueryHead =
    "/v1/speech-to-text/realtime?model_id=scribe_v3_live&audio_format=pcm_16000&token=";
const std::string kQueryTail = "&commit_strategy=manual&no_verbatim=false";

std::string chunk(const std::vector<int16_t>& samples, bool commit = false) {
  std::string bytes;
  for (int16_t s : samples) {
    bytes.push_back(static_cast<char>(static_cast<uint16_t>(s) & 0xff));
    bytes.push_back(static_cast<char>(static_cast<uint16_t>(s) >> 8));
  }
  return R"({"message_type":"input_audio_chunk","audio_base_64":")" + base64_encode(bytes) +
         R"(","commit":)" + (commit ? "true" : "false") + R"(,"sample_rate":16000})";
}

class SpeechPeerTest : public testing::PeerFixture {
 protected:
  std::string mint() {
    Result<testing::HttpProbe> probe = testing::HttpProbe::connect(peer_port());
    EXPECT_TRUE(probe);
    if (!probe) return "";
    ProbeRequest request{"POST",
                         "/v1/dictation/token",
                         {{"Content-Type", "application/json"},
                          {"Authorization", "Bearer cap-1"},
                          {"X-Sondrel-Platform", "windows"},
                          {"Idempotency-Key", "mint-1"}},
                         R"({"time_zone":"UTC"})"};
    Result<testing::ProbeResponse> reply = probe->send(request);
    EXPECT_TRUE(reply && reply->status == 200);
    return reply ? Json::parse(reply->body).value("token", "") : "";
  }
  Result<std::unique_ptr<WebSocket>> connect(const std::string& target) {
    return testing::run_task(rt, connect_websocket(peer_ws_url() + target));
  }
  Runtime rt;
};

TEST_F(SpeechPeerTest, AcceptsOnlyAnUnusedMintedTokenAndTheQueryInOrder) {
  ASSERT_NO_FATAL_FAILURE(start_peer("speech", Json::object()));
  const std::string token = mint();
  ASSERT_FALSE(token.empty());
  struct Case {
    std::string target;
    std::string declined;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {kQueryHead + "never-minted" + kQueryTail, "HTTP 401"},
      {"/v1/speech-to-text/realtime?audio_format=pcm_16000&model_id=scribe_v3_live&token=" + token +
           kQueryTail,
       "HTTP 400"},
      {kQueryHead + token + kQueryTail + "&keyterms=Ada&language_code=en", "HTTP 400"},
      {kQueryHead + token + kQueryTail + "&language_code=en&keyterms=Ada&keyterms=B", ""},
      {kQueryHead + token + kQueryTail, "HTTP 401"},  // used once already
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<WebSocket>> socket = connect(c.target);
    if (c.declined.empty()) {
      EXPECT_TRUE(socket) << c.target << ": " << socket.error().message;
    } else {
      ASSERT_FALSE(socket) << c.target;
      EXPECT_NE(socket.error().message.find(c.declined), std::string::npos)
          << socket.error().message;
    }
  }
}

TEST_F(SpeechPeerTest, FollowsTheScriptAndReportsTheAudioItHeard) {
  ASSERT_NO_FATAL_FAILURE(start_peer("speech", Json::parse(R"({"connections": [{"steps": [
    {"send": {"message_type": "session_started", "session_id": "s-9"}},
    {"wait": "audio"},
    {"send_text": "not json"},
    {"wait": "commit"},
    {"report_audio": true},
    {"close": {"code": 4001, "reason": "done"}}]}]})")));
  const std::string token = mint();
  auto exchange = [&]() -> Task<Result<std::vector<std::string>>> {
    auto socket = co_await connect_websocket(peer_ws_url() + kQueryHead + token + kQueryTail);
    if (!socket) co_return tl::unexpected(socket.error());
    std::vector<std::string> seen;
    Result<WebSocketMessage> started = co_await (*socket)->read();
    if (started) seen.push_back(started->data);
    const std::vector<std::string> sent = {
        chunk({3000, -4000}),
        R"({"message_type":"input_audio_chunk","audio_base_64":"AQ==","commit":false,"sample_rate":16000})",
        R"({"audio_base_64":"","message_type":"input_audio_chunk","commit":false,"sample_rate":16000})",
        chunk({}, false),
        chunk({0, 0}, false),
        chunk({}, true),
    };
    for (const std::string& text : sent) {
      WebSocketMessage message(false, text);
      (void)co_await (*socket)->write(std::move(message));
    }
    for (;;) {
      Result<WebSocketMessage> got = co_await (*socket)->read();
      if (!got) {
        seen.push_back("end " + std::to_string(got.error().close_code) + " " + got.error().message);
        break;
      }
      seen.push_back(got->data);
    }
    co_return seen;
  };
  Result<std::vector<std::string>> seen = testing::run_task(rt, exchange());
  ASSERT_TRUE(seen) << seen.error().message;
  // Two bad messages: an odd byte count, keys out of order; an empty audio chunk that is no
  // commit is a third.
  EXPECT_EQ(
      *seen,
      (std::vector<std::string>{
          R"({"message_type":"session_started","session_id":"s-9"})",
          "not json",
          R"({"message_type":"committed_transcript","text":"samples=4 loud=2 max_chunk=2 rms=3536 bad=3"})",
          "end 4001 done",
      }));
}

// The scripted text only for audio with a long enough loud stretch; otherwise the report.
TEST_F(SpeechPeerTest, CommitsTheScriptedTextOnlyForAudioThatWasHeard) {
  ASSERT_NO_FATAL_FAILURE(start_peer("speech", Json::parse(R"({"connections": [{"steps": [
    {"wait": "commit"},
    {"commit_if_heard": {"text": "you said it", "min_loud_ms": 300}}]}]})")));
  struct Case {
    const char* name;
    size_t loud_samples;  // at 16 kHz, between two quiet stretches
    std::string text;
  };
  const std::vector<Case> cases = {
      {"long enough", 4800, "you said it"},
      {"too short", 4799, "samples=9599 loud=4799 max_chunk=9599 rms=5000 bad=0"},
      {"silence", 0, "samples=4800 loud=0 max_chunk=4800 rms=0 bad=0"},
  };
  for (const Case& c : cases) {
    const std::string token = mint();
    std::vector<int16_t> samples(2400, 10);
    samples.insert(samples.end(), c.loud_samples, 5000);
    samples.insert(samples.end(), 2400, -10);
    auto exchange = [&]() -> Task<Result<std::string>> {
      auto socket = co_await connect_websocket(peer_ws_url() + kQueryHead + token + kQueryTail);
      if (!socket) co_return tl::unexpected(socket.error());
      for (const std::string& text : {chunk(samples), chunk({}, true)}) {
        WebSocketMessage message(false, text);
        (void)co_await (*socket)->write(std::move(message));
      }
      Result<WebSocketMessage> got = co_await (*socket)->read();
      if (!got) co_return make_error("no commit");
      co_return Json::parse(got->data).value("text", "");
    };
    Result<std::string> text = testing::run_task(rt, exchange());
    ASSERT_TRUE(text) << c.name << ": " << text.error().message;
    EXPECT_EQ(*text, c.text) << c.name;
  }
}

const std::string kMeetingHead =
    "/v1/speech-to-text/realtime?model_id=scribe_v3_live&audio_format=pcm_16000&token=";
const std::string kMeetingTail =
    "&commit_strategy=vad&vad_silence_threshold_secs=1.0&include_timestamps=true";

// One meeting audio message, its keys as given.
std::string meeting_chunk(const std::vector<int16_t>& samples, bool commit,
                          const std::string& previous = "") {
  std::string bytes;
  for (int16_t s : samples) {
    bytes.push_back(static_cast<char>(static_cast<uint16_t>(s) & 0xff));
    bytes.push_back(static_cast<char>(static_cast<uint16_t>(s) >> 8));
  }
  return R"({"audio_base_64":")" + base64_encode(bytes) + R"(","commit":)" +
         (commit ? "true" : "false") + R"(,"message_type":"input_audio_chunk")" +
         (previous.empty() ? "" : R"(,"previous_text":")" + previous + "\"") +
         R"(,"sample_rate":16000})";
}

class MeetingSocketPeerTest : public testing::PeerFixture {
 protected:
  Result<testing::ProbeResponse> post_live_token(
      std::vector<std::pair<std::string, std::string>> headers, std::string body,
      std::string method = "POST") {
    Result<testing::HttpProbe> probe = testing::HttpProbe::connect(peer_port());
    if (!probe) return tl::unexpected(probe.error());
    return probe->send({method, "/v1/meetings/live-token", std::move(headers), std::move(body)});
  }
  std::string live_token() {
    Result<testing::ProbeResponse> reply = post_live_token(
        {{"Content-Type", "application/json"}, {"Authorization", "Bearer cap-1"}}, "{}");
    EXPECT_TRUE(reply && reply->status == 200);
    return reply ? Json::parse(reply->body).value("token", "") : "";
  }
  std::string dictation_token() {
    Result<testing::HttpProbe> probe = testing::HttpProbe::connect(peer_port());
    EXPECT_TRUE(probe);
    if (!probe) return "";
    Result<testing::ProbeResponse> reply = probe->send({"POST",
                                                        "/v1/dictation/token",
                                                        {{"Content-Type", "application/json"},
                                                         {"Authorization", "Bearer cap-1"},
                                                         {"X-Sondrel-Platform", "windows"},
                                                         {"Idempotency-Key", "mint-1"}},
                                                        R"({"time_zone":"UTC"})"});
    return reply ? Json::parse(reply->body).value("token", "") : "";
  }
  Result<std::unique_ptr<WebSocket>> connect(const std::string& target) {
    return testing::run_task(rt, connect_websocket(peer_ws_url() + target));
  }
  Runtime rt;
};

TEST_F(MeetingSocketPeerTest, MintsLiveTokensOnlyForTheEmptyObject) {
  ASSERT_NO_FATAL_FAILURE(start_peer("speech", Json::object()));
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
    std::string token;  // "" for none
  };
  const std::pair<std::string, std::string> json = {"Content-Type", "application/json"};
  const std::pair<std::string, std::string> bearer = {"Authorization", "Bearer cap-1"};
  const std::vector<Case> cases = {
      {"POST", {json, bearer}, "{}", 200, "live-token-1"},
      {"POST", {json, bearer}, "{ }", 400, ""},
      {"POST", {json, bearer}, R"({"meeting":"m-1"})", 400, ""},
      {"POST", {json}, "{}", 401, ""},
      {"POST", {json, {"Authorization", "Bearer cap-2"}}, "{}", 401, ""},
      {"POST", {{"Content-Type", "text/plain"}, bearer}, "{}", 415, ""},
      {"GET", {bearer}, "", 405, ""},
      {"POST", {json, bearer}, "{}", 200, "live-token-2"},
  };
  for (const Case& c : cases) {
    Result<testing::ProbeResponse> reply = post_live_token(c.headers, c.body, c.method);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.body;
    if (!c.token.empty()) EXPECT_EQ(Json::parse(reply->body), Json({{"token", c.token}}));
  }
}

TEST_F(MeetingSocketPeerTest, AcceptsALiveTokenOnceOnTheMeetingQueryInOrder) {
  ASSERT_NO_FATAL_FAILURE(start_peer("speech", Json::object()));
  const std::string live = live_token();
  const std::string spare = live_token();
  const std::string dictation = dictation_token();
  struct Case {
    std::string target;
    std::string declined;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {kMeetingHead + dictation + kMeetingTail, "HTTP 401"},
      {kQueryHead + live + kQueryTail, "HTTP 401"},  // a live token is no dictation token
      {kMeetingHead + live +
           "&vad_silence_threshold_secs=1.0&commit_strategy=vad&include_"
           "timestamps=true",
       "HTTP 400"},
      {kMeetingHead + live + kMeetingTail + "&language_code=%20de", "HTTP 400"},
      {kMeetingHead + live + kMeetingTail + "&language_code=Auto", "HTTP 400"},
      {kMeetingHead + live + kMeetingTail + "&keyterms=Ada&language_code=de", "HTTP 400"},
      {kMeetingHead + live + kMeetingTail + "&keyterms=", "HTTP 400"},
      {kMeetingHead + live + kMeetingTail + "&language_code=de&keyterms=Ada&keyterms=B", ""},
      {kMeetingHead + live + kMeetingTail, "HTTP 401"},  // used once already
      {kMeetingHead + spare + kMeetingTail, ""},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<WebSocket>> socket = connect(c.target);
    if (c.declined.empty()) {
      EXPECT_TRUE(socket) << c.target << ": " << socket.error().message;
    } else {
      ASSERT_FALSE(socket) << c.target;
      EXPECT_NE(socket.error().message.find(c.declined), std::string::npos)
          << socket.error().message;
    }
  }
}

TEST_F(MeetingSocketPeerTest, ChecksEveryMeetingAudioMessage) {
  ASSERT_NO_FATAL_FAILURE(start_peer("speech", Json::parse(R"({"connections": [{"steps": [
    {"wait": "commit"}, {"send": {"message_type": "session_started"}}]}]})")));
  const std::string token = live_token();
  const std::vector<std::pair<std::string, bool>> sent = {
      {meeting_chunk({100, -200}, false, "kept words"), false},
      {meeting_chunk({300}, false), false},
      {meeting_chunk({1}, false, "again"), false},
      {R"({"message_type":"input_audio_chunk","audio_base_64":"AQA=","commit":false,"sample_rate":16000})",
       false},
      {R"({"audio_base_64":"AQ==","commit":false,"message_type":"input_audio_chunk","sample_rate":16000})",
       false},
      {R"({"audio_base_64":"AQA=","commit":false,"message_type":"input_audio_chunk","sample_rate":44100})",
       false},
      {R"({"audio_base_64":"","commit":false,"message_type":"input_audio_chunk","sample_rate":16000})",
       false},
      {meeting_chunk({2}, false), true},
      {meeting_chunk({}, true), false},
  };
  auto exchange = [&]() -> Task<Result<std::string>> {
    auto socket = co_await connect_websocket(peer_ws_url() + kMeetingHead + token + kMeetingTail);
    if (!socket) co_return tl::unexpected(socket.error());
    for (const auto& [text, binary] : sent) {
      WebSocketMessage message(binary, text);
      (void)co_await (*socket)->write(std::move(message));
    }
    Result<WebSocketMessage> got = co_await (*socket)->read();
    if (!got) co_return tl::unexpected(got.error());
    co_return got->data;
  };
  Result<std::string> answer = testing::run_task(rt, exchange());
  ASSERT_TRUE(answer) << answer.error().message;
  std::vector<Json> sockets;
  const Json record = recorded_requests();
  for (const Json& r : record["requests"]) {
    if (r.value("websocket", false)) sockets.push_back(r);
  }
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sockets[0]["speech"], Json::parse(R"({"faults": [
              "message 2: previous_text after the first message",
              "message 3: keys not in ascending byte order",
              "message 4: no Base64 of whole 16-bit samples",
              "message 5: a member of the wrong type or value",
              "message 6: audio with the commit, or empty audio without",
              "message 7: binary"],
              "previous_text": [[0, "kept words"]], "samples": 3, "commit": true})"));
}

}  // namespace
}  // namespace sondrel
