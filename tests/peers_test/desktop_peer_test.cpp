#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/http_probe.hpp"
#include "support/peer_fixture.hpp"
#include "support/subprocess.hpp"

namespace sondrel {
namespace {

using testing::ProbeRequest;
using Json = nlohmann::json;
using ::testing::HasSubstr;

class DesktopPeerTest : public testing::PeerFixture {};

// Each path reaches the service that owns it, with that service's own checks and script.
TEST_F(DesktopPeerTest, RoutesEachPathToItsService) {
  ASSERT_NO_FATAL_FAILURE(start_peer("desktop", Json::parse(R"({
    "broker": {"credential": "snd1.desk", "user_id": "user-9"},
    "speech": {"api": {"capabilities": ["cap-9"]}}})")));
  const std::vector<std::pair<std::string, std::string>> json = {
      {"Content-Type", "application/json"}};
  auto with = [&](std::string authorization) {
    auto headers = json;
    headers.emplace_back("Authorization", std::move(authorization));
    return headers;
  };
  struct Case {
    const char* name;
    ProbeRequest request;
    int status;
    std::string body_has;
  };
  const std::vector<Case> cases = {
      {"broker session", {"GET", "/api/session", with("Bearer snd1.desk"), ""}, 200, "user-9"},
      {"broker refuses the api's capability",
       {"GET", "/api/session", with("Bearer cap-9"), ""},
       401,
       "invalid_session"},
      {"broker logout", {"POST", "/auth/logout", with("Bearer snd1.desk"), "{}"}, 204, ""},
      {"api cleanup",
       {"POST", "/v1/dictation/cleanup", with("Bearer cap-9"), R"({"transcript":"hi"})"},
       200,
       R"("text":"hi")"},
      {"api refuses the broker's credential",
       {"POST", "/v1/dictation/cleanup", with("Bearer snd1.desk"), R"({"transcript":"hi"})"},
       401,
       "unauthorized"},
  };
  for (const Case& c : cases) {
    Result<testing::ProbeResponse> response = testing::http_request(peer_port(), c.request);
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_NE(response->body.find(c.body_has), std::string::npos)
        << c.name << ": " << response->body;
  }
}

// A script error of either part names the part; an unknown top-level key is refused.
TEST(DesktopPeer, RefusesABadScript) {
  struct Case {
    std::string script;
    std::string error_has;
  };
  const std::vector<Case> cases = {
      {R"({"brokr": {}})", "unknown key or wrong type \"brokr\""},
      {R"({"broker": {"generation": "7"}})", "broker script: unknown key"},
      {R"({"speech": {"connections": [1]}})", "speech script: a connection must be an object"},
  };
  for (const Case& c : cases) {
    std::filesystem::path script = std::filesystem::temp_directory_path() /
                                   ("sondrel-desktop-script-" + std::to_string(::getpid()));
    std::ofstream(script) << c.script;
    auto peer =
        testing::Subprocess::start({SONDREL_PEER_EXE, "desktop", "--script", script.string()});
    EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 2) << c.script;
    EXPECT_THAT(peer.stderr_text(), HasSubstr(c.error_has)) << c.script;
    std::filesystem::remove(script);
  }
}

}  // namespace
}  // namespace sondrel
