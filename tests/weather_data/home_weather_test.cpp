#include "weather_data/home_weather.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "account_gate/gate_test_support.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "support/loopback_http_server.hpp"
#include "support/run_task.hpp"

namespace sondrel::weather_data::home_weather_test {
namespace {

using namespace std::chrono_literals;
using account_gate::gate_testing::GateHarness;
using account_gate::gate_testing::native_config;
using testing::ScriptedReply;

// The report read from a reply's body and written for the web UI; none when it is invalid.
std::optional<std::string> round_trip(const std::string& body) {
  Result<HomeWeather> report = read_json_text<HomeWeather>(body);
  if (!report) return std::nullopt;
  return write_json_text(*report);
}

const std::string kHead =
    R"("location":"Oslo, Norway","temperature":28.5,"high":31,"low":20,"condition":"Snow",)"
    R"("code":71,"isDay":true)";

std::string report(const std::string& more) { return "{" + kHead + more + "}"; }

TEST(HomeWeatherRecord, ReadingRules) {
  const std::string head_written =
      R"({"location":"Oslo, Norway","temperature":28.5,"high":31.0,"low":20.0,)"
      R"("condition":"Snow","code":71,"isDay":true,)";
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  for (const Case& c : std::vector<Case>{
           {report(R"(,"hourly":[{"time":1,"temperature":2,"code":3,"isDay":false,"chance":40}],)"
                   R"("sunrise":1000,"sunset":2000,"expiresAt":5000)"),
            head_written +
                R"("hourly":[{"time":1,"temperature":2.0,"code":3,"isDay":false,"chance":40.0}],)"
                R"("sunrise":1000,"sunset":2000,"expiresAt":5000})"},
           {report(R"(,"expiresAt":5000)"),
            head_written + R"("hourly":[],"sunrise":null,"sunset":null,"expiresAt":5000})"},
           {R"({"expiresAt":5000,"extra":{"a":[1]},)" + kHead + "}",
            head_written + R"("hourly":[],"sunrise":null,"sunset":null,"expiresAt":5000})"},
           {report(R"(,"sunrise":null,"expiresAt":5000)"),
            head_written + R"("hourly":[],"sunrise":null,"sunset":null,"expiresAt":5000})"},
           {report(R"(,"hourly":[{"time":1,"temperature":2}],"expiresAt":5)"),
            head_written + R"("hourly":[{"time":1,"temperature":2.0,"code":null,"isDay":null,)"
                           R"("chance":null}],"sunrise":null,"sunset":null,"expiresAt":5})"},
           {report(R"(,"hourly":[[1,2],[1,2,3,true,5.5]],"expiresAt":5)"),
            head_written + R"("hourly":[{"time":1,"temperature":2.0,"code":null,"isDay":null,)"
                           R"("chance":null},{"time":1,"temperature":2.0,"code":3,"isDay":true,)"
                           R"("chance":5.5}],"sunrise":null,"sunset":null,"expiresAt":5})"},
           {R"(["Oslo",1,2,3,"Snow",71,false,[],null,9,5])",
            R"({"location":"Oslo","temperature":1.0,"high":2.0,"low":3.0,"condition":"Snow",)"
            R"("code":71,"isDay":false,"hourly":[],"sunrise":null,"sunset":9,"expiresAt":5})"},
           {" " + report(R"(,"expiresAt":5)") + "\n",
            head_written + R"("hourly":[],"sunrise":null,"sunset":null,"expiresAt":5})"},
           // Refused.
           {report(""), std::nullopt},
           {report(R"(,"expiresAt":5000.0)"), std::nullopt},
           {report(R"(,"expiresAt":9223372036854775808)"), std::nullopt},
           {"{" + std::string(R"("location":"Oslo","temperature":1,"high":2,"low":3,)") +
                R"("condition":"Snow","code":1000.0,"isDay":true,"expiresAt":5})",
            std::nullopt},
           {"{" + std::string(R"("location":"Oslo","temperature":1,"high":2,"low":3,)") +
                R"("condition":"Snow","code":71,"isDay":null,"expiresAt":5})",
            std::nullopt},
           {"{" + std::string(R"("location":"Oslo","temperature":"1","high":2,"low":3,)") +
                R"("condition":"Snow","code":71,"isDay":true,"expiresAt":5})",
            std::nullopt},
           {report(R"(,"hourly":null,"expiresAt":5)"), std::nullopt},
           {report(R"(,"hourly":[{"temperature":2}],"expiresAt":5)"), std::nullopt},
           {report(R"(,"hourly":[{"time":1.5,"temperature":2}],"expiresAt":5)"), std::nullopt},
           {report(R"(,"hourly":[[1]],"expiresAt":5)"), std::nullopt},
           {report(R"(,"hourly":[[1,2,3,true,5,6]],"expiresAt":5)"), std::nullopt},
           {report(R"(,"hourly":[{"time":1,"temperature":2},7],"expiresAt":5)"), std::nullopt},
           {report(R"(,"expiresAt":5,"expiresAt":6)"), std::nullopt},
           {report(R"(,"expiresAt":5)") + " {}", std::nullopt},
           {R"(["Oslo",1,2,3,"Snow",71,false,[],null,9])", std::nullopt},
           {R"(["Oslo",1,2,3,"Snow",71,false,[],null,9,5,0])", std::nullopt},
           {"<html>sorry</html>", std::nullopt},
           {"null", std::nullopt},
       }) {
    EXPECT_EQ(round_trip(c.in), c.out) << c.in;
  }
  HomeWeather odd;
  odd.temperature = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(write_json_text(odd).find(R"("temperature":null)"), std::string::npos);
}

// 2025-01-01 00:00:00 UTC, where the manual clock's wall time starts.
constexpr int64_t kStartMs = 1735689600000;

std::string report_expiring(int64_t expires_at, const std::string& location = "Oslo") {
  return R"({"location":")" + location +
         R"(","temperature":28.5,"high":31,"low":20,"condition":"Snow","code":71,"isDay":true,)"
         R"("expiresAt":)" +
         std::to_string(expires_at) + "}";
}

ScriptedReply answer(int status, std::string body, std::string type = "application/json") {
  ScriptedReply r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(type)}};
  r.body = std::move(body);
  return r;
}

class GetHomeWeatherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.gate->update_account_gate(native_config("user-1", "cap-1", server_.url("")));
  }

  Result<HomeWeather> call() { return testing::run_task(h_.runtime, get_home_weather(service())); }
  HomeWeatherService service() { return {*h_.gate, cache_, h_.clock, timeout_}; }

  void reply(ScriptedReply scripted) {
    server_.on("/v1/weather", [this, scripted](const testing::RecordedRequest&) {
      ++requests_;
      return scripted;
    });
  }

  GateHarness h_;
  HomeWeatherCache cache_;
  testing::LoopbackHttpServer server_;
  std::chrono::milliseconds timeout_ = kWeatherRequestTimeout;
  std::atomic<int> requests_{0};
};

TEST_F(GetHomeWeatherTest, SendsTheAuthorisedGetAndAnswersTheReport) {
  reply(answer(200, report_expiring(kStartMs + 60000)));
  Result<HomeWeather> got = call();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->location, "Oslo");
  std::vector<testing::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/weather");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer cap-1");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(GetHomeWeatherTest, StatusesAndBodiesMapToTheFourTexts) {
  struct Case {
    ScriptedReply reply;
    std::string error;
  };
  ScriptedReply dropped = answer(200, report_expiring(kStartMs + 60000).substr(0, 20));
  dropped.announced_length = 200;
  ScriptedReply nothing = answer(200, "");
  nothing.drop_before_reply = true;
  for (const Case& c : std::vector<Case>{
           {answer(401, R"({"error":"expired"})"), "weather_session_expired"},
           {answer(500, "oops", "text/plain"), "Weather is temporarily unavailable"},
           {answer(404, "", "text/plain"), "Weather is temporarily unavailable"},
           {answer(302, "", "text/plain"), "Weather is temporarily unavailable"},
           {answer(200, "<html><body>Maintenance</body></html>", "text/html"),
            "Invalid weather response"},
           {answer(200, R"({"location":"Oslo"})"), "Invalid weather response"},
           {dropped, "Invalid weather response"},
           {nothing, "Weather request failed"},
       }) {
    reply(c.reply);
    Result<HomeWeather> got = call();
    ASSERT_FALSE(got.has_value()) << c.error;
    EXPECT_EQ(got.error().message, c.error);
  }
}

TEST_F(GetHomeWeatherTest, ATimeOutBeforeTheHeadFailsTheRequestAndDuringTheBodyTheResponse) {
  timeout_ = 400ms;
  ScriptedReply silent = answer(200, report_expiring(kStartMs + 60000));
  silent.delay = 1500ms;
  reply(silent);
  EXPECT_EQ(call().error().message, "Weather request failed");

  ScriptedReply stalled = answer(200, "");
  std::string body = report_expiring(kStartMs + 60000);
  stalled.chunks = {body.substr(0, 10), body.substr(10)};
  stalled.pause = 1500ms;
  reply(stalled);
  EXPECT_EQ(call().error().message, "Invalid weather response");
  EXPECT_EQ(requests_, 2);
}

TEST_F(GetHomeWeatherTest, TheReportIsServedUntilItsExpiry) {
  reply(answer(200, report_expiring(kStartMs + 60000)));
  Result<HomeWeather> first = call();
  ASSERT_TRUE(first.has_value());
  h_.clock.advance(59999ms);
  Result<HomeWeather> second = call();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(requests_, 1);

  // At "expiresAt" a new report is asked for; one already past is answered but never served.
  h_.clock.advance(1ms);
  reply(answer(200, report_expiring(kStartMs - 1, "Bergen")));
  EXPECT_EQ(call()->location, "Bergen");
  EXPECT_EQ(requests_, 2);
  reply(answer(200, report_expiring(kStartMs + 120000, "Tromsø")));
  EXPECT_EQ(call()->location, "Tromsø");
  EXPECT_EQ(requests_, 3);

  // A failure leaves the slot as it was.
  h_.clock.advance(120000ms);
  reply(answer(500, ""));
  EXPECT_FALSE(call().has_value());
  EXPECT_FALSE(call().has_value());
  EXPECT_EQ(requests_, 5);
}

TEST_F(GetHomeWeatherTest, SignedOutGetsNoWeatherEvenWithAReportCached) {
  reply(answer(200, report_expiring(kStartMs + 60000)));
  ASSERT_TRUE(call().has_value());
  h_.gate->clear_account_gate();
  Result<HomeWeather> got = call();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "weather_session_expired");
  EXPECT_EQ(requests_, 1);
}

TEST_F(GetHomeWeatherTest, CallsAtTheSameMomentFetchOneAfterTheOther) {
  ScriptedReply slow = answer(200, report_expiring(kStartMs + 60000));
  slow.delay = 300ms;
  reply(slow);
  auto a = h_.runtime.spawn_future(get_home_weather(service()));
  auto b = h_.runtime.spawn_future(get_home_weather(service()));
  EXPECT_TRUE(a.get().has_value());
  EXPECT_TRUE(b.get().has_value());
  EXPECT_EQ(requests_, 1);

  // When the first fails, the second asks again.
  h_.clock.advance(60000ms);
  std::atomic<int> seen{0};
  server_.on("/v1/weather", [&](const testing::RecordedRequest&) {
    ++requests_;
    ScriptedReply r =
        seen++ == 0 ? answer(500, "") : answer(200, report_expiring(kStartMs + 1000000000));
    r.delay = 300ms;
    return r;
  });
  auto c = h_.runtime.spawn_future(get_home_weather(service()));
  auto d = h_.runtime.spawn_future(get_home_weather(service()));
  Result<HomeWeather> rc = c.get();
  Result<HomeWeather> rd = d.get();
  EXPECT_NE(rc.has_value(), rd.has_value());
  EXPECT_EQ(requests_, 3);
}

}  // namespace
}  // namespace sondrel::weather_data::home_weather_test
