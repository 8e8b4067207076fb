#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "account_gate/gate_test_support.hpp"
#include "bridge/dispatcher.hpp"
#include "support/peer_fixture.hpp"
#include "weather_data/home_weather.hpp"

// "get_home_weather" dispatched through the command registry to `sondrel-peer api` as a
// process, on the real runtime and HTTP client; the report's validity is judged on a manual
// wall clock.
namespace sondrel::weather_data::weather_peer_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr int64_t kExpiresAt = 1893456000000;  // 2030-01-01 00:00:00 UTC

class HomeWeatherPeerTest : public testing::PeerFixture {
 protected:
  void SetUp() override {
    h_.clock.set(Clock::SystemTime(std::chrono::milliseconds(kExpiresAt - 60000)));
    register_home_weather_command(registry_, {*h_.gate, cache_, h_.clock});
  }
  void sign_in() {
    h_.gate->update_account_gate(
        account_gate::gate_testing::native_config("user-1", "cap-1", peer_http_url() + "/"));
  }

  // The reply to one call: ok and its JSON text.
  std::pair<bool, std::string> dispatch() {
    std::promise<shell::CommandRequest::Reply> replied;
    shell::CommandRequest request;
    request.command = "get_home_weather";
    request.json_args = "{}";
    request.respond = [&replied](shell::CommandRequest::Reply reply) {
      replied.set_value(std::move(reply));
    };
    EXPECT_TRUE(registry_.dispatch(request));
    std::future<shell::CommandRequest::Reply> reply = replied.get_future();
    if (reply.wait_for(30s) != std::future_status::ready) return {false, "no reply"};
    shell::CommandRequest::Reply got = reply.get();
    return {got.ok, got.json};
  }
  size_t requests() { return recorded_requests()["requests"].size(); }

  account_gate::gate_testing::GateHarness h_;
  HomeWeatherCache cache_;
  bridge::CommandRegistry registry_{h_.runtime};
};

const std::string kReport =
    R"({"sunset":null,"location":"Oslo, Norway","temperature":28.5,"high":31,"low":20,)"
    R"("condition":"Snow","code":71,"isDay":true,"hourly":[{"time":1,"temperature":2}],)"
    R"("unknown":1,"expiresAt":)" +
    std::to_string(kExpiresAt) + "}";
const std::string kWritten =
    R"({"location":"Oslo, Norway","temperature":28.5,"high":31.0,"low":20.0,"condition":"Snow",)"
    R"("code":71,"isDay":true,"hourly":[{"time":1,"temperature":2.0,"code":null,"isDay":null,)"
    R"("chance":null}],"sunrise":null,"sunset":null,"expiresAt":)" +
    std::to_string(kExpiresAt) + "}";

TEST_F(HomeWeatherPeerTest, AnswersTheReportCachedAndSurvivesAPeerKilledMidBody) {
  ASSERT_NO_FATAL_FAILURE(start_peer(
      "api",
      Json{{"routes",
            Json::array({Json{
                {"method", "GET"},
                {"path", "/v1/weather"},
                {"replies", Json::array({Json{{"headers", {{"Content-Type", "application/json"}}},
                                              {"body", kReport}},
                                         Json{{"headers", {{"Content-Type", "application/json"}}},
                                              {"body", kReport.substr(0, 30)},
                                              {"end", "stall"}}})}}})}}));
  EXPECT_EQ(dispatch(), std::make_pair(false, std::string(R"("weather_session_expired")")));
  sign_in();
  EXPECT_EQ(dispatch(), std::make_pair(true, kWritten));
  EXPECT_EQ(dispatch(), std::make_pair(true, kWritten));
  EXPECT_EQ(requests(), 1u);

  // At "expiresAt" the core asks again; the peer sends the head and part of the body, then dies.
  h_.clock.set(Clock::SystemTime(std::chrono::milliseconds(kExpiresAt)));
  std::future<std::pair<bool, std::string>> waiting =
      std::async(std::launch::async, [this] { return dispatch(); });
  for (int i = 0; i < 100 && requests() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(requests(), 2u);
  kill_peer();
  EXPECT_EQ(waiting.get(), std::make_pair(false, std::string(R"("Invalid weather response")")));

  // The report is still in the slot: with the wall clock back before its expiry it is served,
  // though nothing answers at the address any more.
  h_.clock.set(Clock::SystemTime(std::chrono::milliseconds(kExpiresAt - 1)));
  EXPECT_EQ(dispatch(), std::make_pair(true, kWritten));
}

TEST_F(HomeWeatherPeerTest, TheBuiltInReportAndAnAbsentServer) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  sign_in();
  auto [ok, text] = dispatch();
  ASSERT_TRUE(ok) << text;
  EXPECT_TRUE(text.starts_with(R"({"location":"Paris, Île-de-France, France","temperature":)"))
      << text;
  kill_peer();
  h_.clock.set(Clock::SystemTime(std::chrono::hours(24 * 365 * 100)));
  EXPECT_EQ(dispatch(), std::make_pair(false, std::string(R"("Weather request failed")")));
}

}  // namespace
}  // namespace sondrel::weather_data::weather_peer_test
