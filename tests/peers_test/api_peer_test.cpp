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
      {"command body that is not one",
       {"POST", "/v1/command", native, "{}"},
       400,
       R"({"detail":"body must have exactly the keys context, instruction, kind, priorTurns, )"
       R"(selection in this order"})"},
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

// A command body as the client writes it, with one part replaced.
struct CommandBody {
  std::string app = R"("appName":"Slack")";
  std::string provider = R"("financeProvider":"yfinance")";
  std::string location =
      R"("locationContextMessage":null,"profileMessage":"p",)"
      R"("searchLocation":{"city":"Paris","timezone":"UTC","type":"approximate"})";
  std::string surface = R"("surface":"desktop.command_mode")";
  std::string top = R"("instruction":"hi","kind":"compose","priorTurns":[],"selection":"s")";

  std::string text() const {
    return R"({"context":{)" + app + R"(,"contextHeader":"h",)" + provider + "," + location + "," +
           surface + R"(,"targetAppHeader":"t"},)" + top + "}";
  }
};

TEST_F(ApiPeerTest, ChecksACommandBodyKeyForKeyAndAnswersByInstruction) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::parse(R"({"routes": [
    {"path": "/v1/command", "instruction": "rewrite", "selection": "Hi there.", "replies": [{"body": "{\"action\":\"rewritten\"}"}]},
    {"path": "/v1/command", "instruction": "paste it", "replies": [{"body": "{\"action\":\"paste\"}"}]},
    {"path": "/v1/command", "replies": [{"fault": "pass"}]}]})")));
  const Headers native = {{"Content-Type", "application/json"}, {"Authorization", "Bearer cap-1"}};
  const Headers backend = {{"Content-Type", "application/json"},
                           {"apikey", "anon-1"},
                           {"Authorization", "Bearer access-1"}};
  const auto with = [](auto change) {
    CommandBody body;
    change(body);
    return body.text();
  };
  const std::string follow_up_top =
      R"("instruction":"more","kind":"followUp",)"
      R"("priorTurns":[{"role":"user","text":"a"},{"role":"assistant","text":"b"}],"selection":"")";
  struct Case {
    const char* name;
    std::string body;
    std::string reply;  // the whole reply body
  };
  const std::vector<Case> cases = {
      {"a compose body gets the echo", CommandBody().text(),
       R"({"action":"answer","model":"peer-echo","payload":{"markdown":"hi"}})"},
      {"a follow-up body", with([&](CommandBody& b) {
         b.app = R"("appName":"FollowUp")";
         b.surface = R"("surface":"desktop.follow_up")";
         b.top = follow_up_top;
       }),
       R"({"action":"answer","model":"peer-echo","payload":{"markdown":"more"}})"},
      {"the scripted instruction", with([](CommandBody& b) {
         b.top = R"("instruction":"paste it","kind":"compose","priorTurns":[],"selection":"")";
       }),
       R"({"action":"paste"})"},
      {"the scripted instruction and selection", with([](CommandBody& b) {
         b.top =
             R"("instruction":"rewrite","kind":"compose","priorTurns":[],"selection":"Hi there.")";
       }),
       R"({"action":"rewritten"})"},
      {"the instruction with another selection", with([](CommandBody& b) {
         b.top = R"("instruction":"rewrite","kind":"compose","priorTurns":[],"selection":"Hi")";
       }),
       R"({"action":"answer","model":"peer-echo","payload":{"markdown":"rewrite"}})"},
      {"keys out of byte order", with([](CommandBody& b) {
         b.top = R"("kind":"compose","instruction":"hi","priorTurns":[],"selection":"s")";
       }),
       R"({"detail":"body must have exactly the keys context, instruction, kind, priorTurns, )"
       R"(selection in this order"})"},
      {"a context key missing", with([](CommandBody& b) { b.provider = R"("x":"y")"; }),
       R"({"detail":"context must have exactly the keys appName, contextHeader, )"
       R"(financeProvider, locationContextMessage, profileMessage, searchLocation, surface, )"
       R"(targetAppHeader in this order"})"},
      {"a selection of null", with([](CommandBody& b) {
         b.top = R"("instruction":"hi","kind":"compose","priorTurns":[],"selection":null)";
       }),
       R"({"detail":"body.selection must not be null"})"},
      {"a profile message that is a number", with([](CommandBody& b) {
         b.location = R"("locationContextMessage":null,"profileMessage":3,"searchLocation":null)";
       }),
       R"({"detail":"context.profileMessage must not be a number"})"},
      {"a surface that disagrees with the kind",
       with([](CommandBody& b) { b.surface = R"("surface":"desktop.follow_up")"; }),
       R"({"detail":"compose goes with desktop.command_mode"})"},
      {"a follow-up from another app", with([&](CommandBody& b) {
         b.surface = R"("surface":"desktop.follow_up")";
         b.top = follow_up_top;
       }),
       R"({"detail":"followUp goes with the appName FollowUp"})"},
      {"compose with turns", with([](CommandBody& b) {
         b.top = R"("instruction":"hi","kind":"compose",)"
                 R"("priorTurns":[{"role":"user","text":"a"}],"selection":"")";
       }),
       R"({"detail":"compose sends no prior turns"})"},
      {"a turn with its keys swapped", with([](CommandBody& b) {
         b.app = R"("appName":"FollowUp")";
         b.surface = R"("surface":"desktop.follow_up")";
         b.top = R"("instruction":"hi","kind":"followUp",)"
                 R"("priorTurns":[{"text":"a","role":"user"}],"selection":"")";
       }),
       R"({"detail":"priorTurns[] must have exactly the keys role, text in this order"})"},
      {"an unknown kind", with([](CommandBody& b) {
         b.top = R"("instruction":"hi","kind":"Compose","priorTurns":[],"selection":"")";
       }),
       R"({"detail":"kind must be compose or followUp"})"},
      {"an unknown finance provider",
       with([](CommandBody& b) { b.provider = R"("financeProvider":"bloomberg")"; }),
       R"({"detail":"financeProvider must be yfinance or multiProvider"})"},
      {"a search location of another type", with([](CommandBody& b) {
         b.location = R"("locationContextMessage":"l","profileMessage":null,)"
                      R"("searchLocation":{"city":"Paris","timezone":"UTC","type":"exact"})";
       }),
       R"({"detail":"searchLocation.type must be approximate"})"},
      {"a search location without its timezone", with([](CommandBody& b) {
         b.location = R"("locationContextMessage":"l","profileMessage":null,)"
                      R"("searchLocation":{"city":"Paris","type":"approximate"})";
       }),
       R"({"detail":"searchLocation must have exactly the keys city, timezone, type in this )"
       R"(order"})"},
  };
  for (const Case& c : cases) {
    for (const auto& [path, headers] : {std::pair{"/v1/command", native},
                                        std::pair{"/functions/v1/command_mode_chat", backend}}) {
      if (std::string(c.name).starts_with("the scripted instruction") &&
          std::string(path) != "/v1/command") {
        continue;  // scripted on the native path only
      }
      Result<ProbeResponse> response =
          testing::http_request(peer_port(), {"POST", path, headers, c.body});
      ASSERT_TRUE(response) << c.name << ": " << response.error().message;
      EXPECT_EQ(response->status, c.reply.starts_with(R"({"detail")") ? 400 : 200) << c.name;
      EXPECT_EQ(response->body, c.reply) << c.name << " " << path;
    }
  }
  // Each body is kept as it was sent.
  Json recorded = recorded_requests()["requests"];
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded[0]["body"], CommandBody().text());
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
