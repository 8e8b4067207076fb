#include "command_mode/location_lookup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "support/loopback_http_server.hpp"

namespace sondrel::command_mode::location_lookup_test {
namespace {

using namespace std::chrono_literals;
using weather_data::IpLocation;

testing::ScriptedReply city(const std::string& name, std::chrono::milliseconds delay = 0ms) {
  testing::ScriptedReply reply;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = R"({"success":true,"latitude":1,"longitude":2,"city":")" + name + R"("})";
  reply.delay = delay;
  return reply;
}

class LocationLookupBlockingTest : public ::testing::Test {
 protected:
  std::future<Result<IpLocation>> start() {
    return std::async(std::launch::async, [this] { return lookup_ip_location_blocking(lookup_); });
  }

  ManualClock clock_;
  weather_data::LocationCache cache_{clock_};
  testing::LoopbackHttpServer server_;
  Runtime runtime_;  // ends first, with any abandoned lookup still running
  weather_data::LocationLookup lookup_{runtime_, clock_, cache_, server_.url("")};
};

TEST_F(LocationLookupBlockingTest, ALookupEndingFirstGivesItsResultUnchanged) {
  testing::ScriptedReply refused = city("");
  refused.status = 503;
  refused.body = "busy";
  server_.on("/", refused);
  Result<IpLocation> failed = start().get();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "ip lookup HTTP 503 Service Unavailable: busy");

  server_.on("/", city("Oslo"));
  Result<IpLocation> found = start().get();
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(found->label, "Oslo");
  // Served from the cache from now on, without a request.
  EXPECT_EQ(start().get()->label, "Oslo");
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(LocationLookupBlockingTest, AtThreeSecondsTheLookupIsAbandonedAndNeverCached) {
  server_.on("/", city("Oslo", 1500ms));
  std::future<Result<IpLocation>> waiting = start();
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // The request is out before the deadline passes.
  for (int i = 0; i < 500 && server_.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server_.requests().size(), 1u);
  clock_.advance(2999ms);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  clock_.advance(1ms);
  Result<IpLocation> timed_out = waiting.get();
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().message, "timed out");

  // Long after the late reply was due, the next call still asks the service.
  std::this_thread::sleep_for(2s);
  server_.on("/", city("Bergen"));
  Result<IpLocation> next = start().get();
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ(next->label, "Bergen");
  EXPECT_EQ(server_.requests().size(), 2u);
}

}  // namespace
}  // namespace sondrel::command_mode::location_lookup_test
