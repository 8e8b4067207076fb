#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "command_mode/location_lookup.hpp"
#include "support/peer_fixture.hpp"

// The location lookup against `sondrel-peer geo` as a process, on the real runtime, clock and
// HTTP client.
namespace sondrel::command_mode::location_peer_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using weather_data::IpLocation;

class LocationPeerTest : public testing::PeerFixture {
 protected:
  Result<IpLocation> lookup() {
    weather_data::LocationLookup settings{runtime_, clock_, cache_, peer_http_url()};
    return lookup_ip_location_blocking(settings);
  }
  size_t requests() { return recorded_requests()["requests"].size(); }

  RealClock clock_;
  weather_data::LocationCache cache_{clock_};
  Runtime runtime_;  // ends first, with any abandoned lookup still running
};

TEST_F(LocationPeerTest, FindsTheLocationAndKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(start_peer("geo", Json::parse(R"({"replies": [
    {"headers": {"Content-Type": "application/json; charset=ISO-8859-1"},
     "body_base64": "eyJzdWNjZXNzIjp0cnVlLCJsYXRpdHVkZSI6NDUuNSwibG9uZ2l0dWRlIjotNzMuNiwiY2l0eSI6Ik1vbnRy6WFsIn0="}
  ]})")));
  Result<IpLocation> found = lookup();
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(*found, (IpLocation{"Montréal", 45.5, -73.6}));
  EXPECT_EQ(lookup()->label, "Montréal");
  EXPECT_EQ(requests(), 1u);
}

TEST_F(LocationPeerTest, AServiceSlowerThanThreeSecondsTimesOut) {
  ASSERT_NO_FATAL_FAILURE(start_peer("geo", Json::parse(R"({"replies": [{"delay_ms": 4000}]})")));
  auto started = std::chrono::steady_clock::now();
  Result<IpLocation> got = lookup();
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "timed out");
  // Not before the deadline; and not the reply, which comes at 4 s.
  EXPECT_GE(waited, 3s);
  EXPECT_EQ(requests(), 1u);
}

TEST_F(LocationPeerTest, APeerKilledMidBodyFailsTheBodyAndCachesNothing) {
  ASSERT_NO_FATAL_FAILURE(start_peer("geo", Json::parse(R"({"replies": [
    {"headers": {"Content-Type": "application/json"}, "body": "{\"success\":true,",
     "end": "stall"}]})")));
  std::future<Result<IpLocation>> waiting =
      std::async(std::launch::async, [this] { return lookup(); });
  for (int i = 0; i < 100 && requests() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(requests(), 1u);
  kill_peer();
  Result<IpLocation> got = waiting.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message.starts_with("ip lookup body: ")) << got.error().message;
  EXPECT_FALSE(cache_.fresh().has_value());
}

}  // namespace
}  // namespace sondrel::command_mode::location_peer_test
