#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "base/websocket_client.hpp"
#include "support/http_probe.hpp"
#include "support/peer_fixture.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::HttpProbe;
using testing::ProbeResponse;
using Json = nlohmann::json;

class HttpPeerTest : public testing::PeerFixture {};

TEST_F(HttpPeerTest, AnswersAsScriptedAndRecordsEachRequest) {
  Json script = Json::parse(R"({"routes": [
    {"method": "POST", "path": "/v1/hello", "replies": [
      {"status": 201, "headers": {"X-Peer": "yes"}, "body": "hi"},
      {"status": 503, "body": "later", "delay_ms": 20}]},
    {"path": "/drop", "replies": [{"fault": "drop"}]}
  ]})");
  ASSERT_NO_FATAL_FAILURE(start_peer("http", script));

  struct Case {
    std::string method;
    std::string target;
    int status;  // 0: the connection is dropped unanswered
    std::string body;
  };
  const std::vector<Case> cases = {
      {"POST", "/v1/hello?lang=de", 201, "hi"},
      {"POST", "/v1/hello", 503, "later"},
      {"POST", "/v1/hello", 503, "later"},  // the last reply repeats
      {"GET", "/v1/hello", 404, "no scripted reply for GET /v1/hello"},
      {"GET", "/drop", 0, ""},
  };
  for (const Case& c : cases) {
    Result<ProbeResponse> response = testing::http_request(
        peer_port(), {c.method, c.target, {{"X-Client", "c"}}, c.method == "POST" ? "abc" : ""});
    if (c.status == 0) {
      EXPECT_FALSE(response) << c.target;
      continue;
    }
    ASSERT_TRUE(response) << c.target << ": " << response.error().message;
    EXPECT_EQ(response->status, c.status) << c.target;
    EXPECT_EQ(response->body, c.body) << c.target;
  }
  Result<ProbeResponse> first = testing::http_request(peer_port(), {"POST", "/v1/hello", {}, ""});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->header("X-Peer"), std::nullopt) << "only the first reply has the header";

  Json record = recorded_requests();
  ASSERT_TRUE(record.contains("requests")) << record.dump();
  const Json& requests = record["requests"];
  ASSERT_EQ(requests.size(), cases.size() + 1);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["target"], "/v1/hello?lang=de");
  EXPECT_EQ(requests[0]["body"], "abc");
  EXPECT_THAT(requests[0]["headers"], Contains(Json::array({"X-Client", "c"})));
  EXPECT_EQ(requests[4]["target"], "/drop");

  ASSERT_EQ(stop_peer(), 0);
  std::ifstream saved(record_file());
  Json at_exit = Json::parse(saved, nullptr, false);
  EXPECT_EQ(at_exit, record) << "the record written at exit holds the same requests";
}

TEST_F(HttpPeerTest, EchoesWebSocketMessagesAndRecordsThemWithTheClose) {
  ASSERT_NO_FATAL_FAILURE(start_peer("http", Json::object()));
  Runtime rt;
  auto session = [&]() -> Task<Result<std::vector<WebSocketMessage>>> {
    auto socket = co_await connect_websocket(peer_ws_url() + "/live?token=t");
    if (!socket) co_return tl::unexpected(socket.error());
    std::vector<WebSocketMessage> echoed;
    for (WebSocketMessage m :
         {WebSocketMessage{false, "one"}, WebSocketMessage{true, std::string("\x00\x01\xff", 3)}}) {
      co_await (*socket)->write(m);
      Result<WebSocketMessage> r = co_await (*socket)->read();
      if (!r) co_return make_error(r.error().message);
      echoed.push_back(*r);
    }
    auto closed = co_await (*socket)->close(1000, "bye");
    if (!closed) co_return tl::unexpected(closed.error());
    co_return echoed;
  };
  auto echoed = testing::run_task(rt, session());
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(*echoed, (std::vector<WebSocketMessage>{{false, "one"},
                                                    {true, std::string("\x00\x01\xff", 3)}}));

  // The peer records the close once its read has ended, which may be just after ours.
  Json record;
  EXPECT_TRUE(testing::wait_until(
      [&] {
        record = recorded_requests();
        return record["requests"].size() == 1 && record["requests"][0].contains("close");
      },
      std::chrono::seconds(10)))
      << record.dump();
  const Json& entry = record["requests"][0];
  EXPECT_EQ(entry["target"], "/live?token=t");
  EXPECT_EQ(entry["websocket"], true);
  EXPECT_EQ(entry["messages"], Json::parse(R"([{"binary": false, "data": "one"},
                                                {"binary": true, "data_base64": "AAH/"}])"));
  EXPECT_EQ(entry["close"], Json::parse(R"({"code": 1000, "reason": "bye"})"));
}

TEST(HttpPeer, RefusesAMisspeltScript) {
  std::filesystem::path script =
      std::filesystem::temp_directory_path() / ("sondrel-bad-script-" + std::to_string(::getpid()));
  std::ofstream(script) << R"({"routes": [{"path": "/x", "replies": [{"stauts": 200}]}]})";
  auto peer = testing::Subprocess::start({SONDREL_PEER_EXE, "http", "--script", script.string()});
  EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 2);
  EXPECT_THAT(peer.stderr_text(), HasSubstr("routes[0].replies[0]: unknown key \"stauts\""));
  std::filesystem::remove(script);
}

}  // namespace
}  // namespace sondrel
