#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/http_client.hpp"
#include "support/http_probe.hpp"
#include "support/peer_fixture.hpp"

namespace sondrel::geo_weather_peer_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class GeoPeerTest : public testing::PeerFixture {
 protected:
  Result<HttpResponse> get(const std::string& target,
                           std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    HttpRequest request("GET", peer_http_url() + target);
    request.timeout = timeout;
    return http_send(request);
  }
};

TEST_F(GeoPeerTest, AnswersTheRootFromItsScriptAndCountsRequests) {
  ASSERT_NO_FATAL_FAILURE(start_peer("geo", Json::parse(R"({"replies": [
    {"status": 200, "headers": {"Content-Type": "application/json; charset=ISO-8859-1"},
     "body_base64": "eyJjaXR5IjoiTW9udHLpYWwifQ=="},
    {"status": 429, "headers": {"Content-Type": "text/plain"}, "body": "slow down"},
    {"body": "{\"a\":", "pieces": [{"pause_ms": 300, "body": "1}"}]}
  ]})")));
  Result<HttpResponse> latin1 = get("/");
  ASSERT_TRUE(latin1.has_value()) << latin1.error().message;
  EXPECT_EQ(latin1->body,
            "{\"city\":\"Montr\xE9"
            "al\"}");
  EXPECT_EQ(latin1->header("Content-Type"), "application/json; charset=ISO-8859-1");
  Result<HttpResponse> slow_down = get("/");
  ASSERT_TRUE(slow_down.has_value());
  EXPECT_EQ(slow_down->status, 429);
  EXPECT_EQ(slow_down->body, "slow down");
  auto started = std::chrono::steady_clock::now();
  Result<HttpResponse> streamed = get("/");
  ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
  EXPECT_EQ(streamed->body, "{\"a\":1}");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_EQ(get("/other")->status, 404);
  EXPECT_EQ(get("/?ip=1")->status, 404);
  EXPECT_EQ(recorded_requests()["requests"].size(), 5u);
}

TEST_F(GeoPeerTest, StreamedBodiesStallOrBreakOffAfterTheHead) {
  ASSERT_NO_FATAL_FAILURE(start_peer("geo", Json::parse(R"({"replies": [
    {"body": "{\"success\":", "end": "drop"},
    {"body": "{\"success\":", "end": "stall"},
    {"delay_ms": 2000, "body": "{}"}
  ]})")));
  Result<HttpResponse> dropped = get("/");
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().kind, kHttpFailedInBody) << dropped.error().message;
  Result<HttpResponse> stalled = get("/", 500ms);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().code, ErrorCode::timed_out);
  EXPECT_EQ(stalled.error().kind, kHttpFailedInBody);
  Result<HttpResponse> silent = get("/", 500ms);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().code, ErrorCode::timed_out);
  EXPECT_EQ(silent.error().kind, "");
}

class WeatherPeerTest : public testing::PeerFixture {};

TEST_F(WeatherPeerTest, ChecksTheRequestAndAnswersAReport) {
  ASSERT_NO_FATAL_FAILURE(start_peer("weather", Json::parse(R"({"capabilities": ["cap-7"]})")));
  struct Case {
    testing::ProbeRequest request;
    int status;
  };
  const std::vector<std::pair<std::string, std::string>> bearer = {
      {"Authorization", "Bearer cap-7"}};
  for (const Case& c : std::vector<Case>{
           {{"GET", "/v1/weather", bearer, ""}, 200},
           {{"GET", "/v1/weather", {{"Authorization", "Bearer cap-1"}}, ""}, 401},
           {{"GET", "/v1/weather", {}, ""}, 401},
           {{"POST", "/v1/weather", bearer, ""}, 405},
           {{"GET", "/v1/weather?lat=1", bearer, ""}, 400},
           {{"GET", "/v1/weather", bearer, "x"}, 400},
           {{"GET", "/v1/dictation/token", bearer, ""}, 404},
       }) {
    Result<testing::ProbeResponse> got = testing::http_request(peer_port(), c.request);
    ASSERT_TRUE(got.has_value()) << c.request.target;
    EXPECT_EQ(got->status, c.status) << c.request.method << " " << c.request.target;
    if (c.status == 200) {
      Json report = Json::parse(got->body);
      EXPECT_EQ(report["location"], "Paris, Île-de-France, France");
      EXPECT_GT(report["expiresAt"].get<int64_t>(), 0);
    }
  }
  EXPECT_EQ(recorded_requests()["requests"].size(), 7u);
}

}  // namespace
}  // namespace sondrel::geo_weather_peer_test
