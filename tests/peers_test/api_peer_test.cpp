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
using testing::ProbeResponse;
using Json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

class ApiPeerTest : public testing::PeerFixture {};

// The peer checks what the client sends before it answers, so a test against it also shows that
// the client sent the right credentials, headers and body.
TEST_F(ApiPeerTest, ChecksEveryRequestBeforeAnswering) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::parse(R"({
    "capabilities": ["cap-1", "cap-2"], "anon_key": "anon-9", "access_tokens": ["access-9"],
    "routes": [{"method": "GET", "path": "/v1/weather",
                "replies": [{"body": "{\"temperature\":21}"}]}]})")));
  const Headers json = {{"Content-Type", "application/json"}};
  auto with = [](Headers headers, const Headers& more) {
    headers.insert(headers.end(), more.begin(), more.end());
    return headers;
  };
  const Headers native = with(json, {{"Authorization", "Bearer cap-2"}});
  const Headers mint_headers =
      with(native, {{"X-Sondrel-Platform", "windows"}, {"Idempotency-Key", "mint-17"}});
  const Headers backend = with(json, {{"apikey", "anon-9"}, {"Authorization", "Bearer access-9"}});
  const std::string zone = R"({"time_zone":"Europe/Berlin"})";
  struct Case {
    const char* name;
    ProbeRequest request;
    int status;
    std::string body_has;
  };
  const std::vector<Case> cases = {
      {"native mint",
       {"POST", "/v1/dictation/token", mint_headers, zone},
       200,
       R"("token":"speech-token-1")"},
      {"backend mint",
       {"POST", "/functions/v1/mint_elevenlabs_token", backend, zone},
       200,
       R"("token":"speech-token-2")"},
      {"cleanup echoes the transcript",
       {"POST", "/v1/dictation/cleanup", native, R"({"transcript":"hi there"})"},
       200,
       R"({"text":"hi there","provider":"peer","model":"peer-echo"})"},
      {"scripted weather",
       {"GET", "/v1/weather", with({}, {native[1]}), ""},
       200,
       R"({"temperature":21})"},
      {"weather with a query",
       {"GET", "/v1/weather?city=x", with({}, {native[1]}), ""},
       400,
       "no query expected"},
      {"unknown capability",
       {"POST", "/v1/dictation/token", with(json, {{"Authorization", "Bearer cap-3"}}), zone},
       401,
       R"("reason":"unauthorized")"},
      {"scripted route still checks credentials",
       {"GET", "/v1/weather", {}, ""},
       401,
       R"("reason":"unauthorized")"},
      {"backend without its key",
       {"POST", "/functions/v1/cleanup_transcript",
        with(json, {{"Authorization", "Bearer access-9"}}), R"({"transcript":"x"})"},
       401,
       "unauthorized"},
      {"capability on the backend",
       {"POST", "/functions/v1/mint_elevenlabs_token", native, zone},
       401,
       "unauthorized"},
      {"wrong method", {"GET", "/v1/dictation/token", native, ""}, 405, "method_not_allowed"},
      {"not sent as JSON",
       {"POST",
        "/v1/dictation/cleanup",
        {{"Authorization", "Bearer cap-1"}},
        R"({"transcript":"x"})"},
       415,
       "unsupported_media_type"},
      {"native mint without the platform",
       {"POST", "/v1/dictation/token", with(native, {{"Idempotency-Key", "mint-1"}}), zone},
       400,
       "X-Sondrel-Platform"},
      {"native mint with a bad idempotency key",
       {"POST", "/v1/dictation/token",
        with(native, {{"X-Sondrel-Platform", "windows"}, {"Idempotency-Key", "mint-x"}}), zone},
       400,
       "Idempotency-Key"},
      {"mint body with another key",
       {"POST", "/v1/dictation/token", mint_headers, R"({"time_zone":"UTC","x":1})"},
       400,
       "exactly one key"},
      {"mint body with an empty zone",
       {"POST", "/v1/dictation/token", mint_headers, R"({"time_zone":""})"},
       400,
       "time_zone"},
      {"cleanup without a transcript",
       {"POST", "/v1/dictation/cleanup", native, R"({"text":"x"})"},
       400,
       "transcript"},
      {"body that is not JSON",
       {"POST", "/v1/dictation/cleanup", native, "transcript"},
       400,
       "invalid_request"},
      {"command without a scripted reply",
       {"POST", "/v1/command", native, "{}"},
       404,
       "no scripted reply"},
      {"unknown path", {"GET", "/v2/anything", native, ""}, 404, "no such endpoint"},
  };
  for (const Case& c : cases) {
    Result<ProbeResponse> response = testing::http_request(peer_port(), c.request);
    ASSERT_TRUE(response) << c.name << ": " << response.error().message;
    EXPECT_EQ(response->status, c.status) << c.name << ": " << response->body;
    EXPECT_NE(response->body.find(c.body_has), std::string::npos)
        << c.name << ": " << response->body;
  }
  EXPECT_EQ(recorded_requests()["requests"].size(), cases.size());
}

TEST(ApiPeer, RefusesAMisspeltScript) {
  std::filesystem::path script =
      std::filesystem::temp_directory_path() / ("sondrel-api-script-" + std::to_string(::getpid()));
  std::ofstream(script) << R"({"capability": "cap-1"})";
  auto peer = testing::Subprocess::start({SONDREL_PEER_EXE, "api", "--script", script.string()});
  EXPECT_EQ(peer.wait(std::chrono::seconds(30)), 2);
  EXPECT_NE(peer.stderr_text().find("\"capability\""), std::string::npos) << peer.stderr_text();
  std::filesystem::remove(script);
}

}  // namespace
}  // namespace sondrel
