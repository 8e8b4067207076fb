#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "account_gate/account_gate.hpp"
#include "account_gate/gate_test_support.hpp"
#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "command_mode/run_command_mode.hpp"
#include "platform/fake/fake_time_zone.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/peer_fixture.hpp"

// run_command_mode against `sondrel-peer api` as a process, through the real account gate, HTTP
// client, runtime and clock. The peer refuses a body that is not exactly the command body, so
// every answered request also shows that the body was right.
namespace sondrel::command_mode::command_peer_test {
namespace {

using namespace std::chrono_literals;
using account_gate::gate_testing::backend_config;
using account_gate::gate_testing::native_config;
using Json = nlohmann::json;

// One scripted route for the command path, answering `instruction` with `reply`.
Json command_route(const std::string& path, const std::string& instruction, Json reply) {
  return {{"method", "POST"},
          {"path", path},
          {"instruction", instruction},
          {"replies", Json::array({std::move(reply)})}};
}

Json json_reply(int status, const std::string& body) {
  return {{"status", status}, {"headers", {{"Content-Type", "application/json"}}}, {"body", body}};
}

class CommandPeerTest : public testing::PeerFixture {
 protected:
  Result<CommandReply> run(const std::string& instruction, std::stop_token abandon = {}) {
    return run_command_mode(app, {"", instruction, "Slack", false, {}}, std::move(abandon));
  }
  void connect_native() {
    gate->update_account_gate(native_config("user-1", "cap-1", peer_http_url()));
  }
  size_t requests() { return recorded_requests()["requests"].size(); }

  RealClock clock;
  platform::fake::FakeTimeZone time_zone;
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  std::vector<std::string> lines;
  Runtime runtime;  // ends first, with any abandoned request still running
  std::shared_ptr<account_gate::AccountGate> gate =
      account_gate::AccountGate::create(runtime, clock);
  CommandApp app{
      .runtime = runtime,
      .clock = clock,
      .shell = shell,
      .time_zone = &time_zone,
      .post = gate_command_post(gate, shell),
      .lookup_location = [] { return Result<weather_data::IpLocation>(make_error("unused")); },
      .dev_log = [this](std::string line) { lines.push_back(std::move(line)); },
  };
};

std::string outcome(const Result<CommandReply>& reply) {
  if (!reply) return "error: " + reply.error().message;
  if (const Answer* answer = std::get_if<Answer>(&*reply)) return "answer: " + answer->text;
  return "paste: " + std::get<Paste>(*reply).markdown;
}

TEST_F(CommandPeerTest, EachRefusalFormBecomesTheFailureText) {
  struct Case {
    std::string instruction;
    Json reply;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"detail", json_reply(400, R"({"detail":"bad body","reason":"r"})"),
       "error: command_mode_chat failed: bad body"},
      {"reason", json_reply(403, R"({"reason":"quota_exceeded"})"),
       "error: command_mode_chat failed: quota_exceeded"},
      {"error text", json_reply(500, R"({"error":"model down"})"),
       "error: command_mode_chat failed: model down"},
      {"error code", json_reply(429, R"({"error":{"code":"rate_limited","message":"m"}})"),
       "error: command_mode_chat failed: rate_limited"},
      {"error message", json_reply(502, R"({"error":{"message":"upstream"}})"),
       "error: command_mode_chat failed: upstream"},
      {"none", json_reply(503, R"({"status":"unavailable"})"),
       "error: command_mode_chat failed: command_mode_chat_failed_503"},
      {"answer", json_reply(200, R"({"action":"answer","payload":{"markdown":"Hi."}})"),
       "answer: Hi."},
      {"bad action", json_reply(200, R"({"action":"shout"})"),
       "error: command_mode_chat returned an invalid action envelope"},
  };
  Json routes = Json::array();
  for (const Case& c : cases)
    routes.push_back(command_route("/v1/command", c.instruction, c.reply));
  ASSERT_NO_FATAL_FAILURE(start_peer("api", {{"routes", routes}}));
  connect_native();
  for (const Case& c : cases) EXPECT_EQ(outcome(run(c.instruction)), c.outcome) << c.instruction;
  EXPECT_EQ(requests(), cases.size());
}

TEST_F(CommandPeerTest, TheFunctionsBackendAnswersTheSameBody) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  gate->update_account_gate(backend_config("user-1", "access-1", peer_http_url()));
  EXPECT_EQ(outcome(run("say hi")), "answer: say hi");  // the peer's echo
  Json recorded = recorded_requests()["requests"];
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["target"], "/functions/v1/command_mode_chat");
}

TEST_F(CommandPeerTest, SignedOutSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  EXPECT_EQ(outcome(run("x")), "error: command_mode_chat failed: signed_out");
  EXPECT_EQ(requests(), 0u);
}

TEST_F(CommandPeerTest, BrokenRepliesFailAndASlowOneFinishes) {
  struct Case {
    std::string instruction;
    Json reply;
    std::string outcome_starts;
  };
  const std::vector<Case> cases = {
      {"not json", json_reply(200, "<html>busy</html>"), "error: command_mode_chat failed: "},
      {"empty", json_reply(200, ""), "error: command_mode_chat failed: "},
      {"dropped mid-body",
       {{"headers", {{"Content-Type", "application/json"}}},
        {"body", R"({"action":"answer",)"},
        {"end", "drop"}},
       "error: command_mode_chat failed: "},
      {"dropped before the reply", {{"fault", "drop"}}, "error: command_mode_chat failed: "},
      {"slow",
       {{"headers", {{"Content-Type", "application/json"}}},
        {"delay_ms", 100},
        {"body", R"({"action":"answer",)"},
        {"pieces", Json::array({{{"pause_ms", 200}, {"body", R"("text":"late")"}},
                                {{"pause_ms", 200}, {"body", "}"}}})}},
       "answer: late"},
  };
  Json routes = Json::array();
  for (const Case& c : cases)
    routes.push_back(command_route("/v1/command", c.instruction, c.reply));
  ASSERT_NO_FATAL_FAILURE(start_peer("api", {{"routes", routes}}));
  connect_native();
  for (const Case& c : cases) {
    std::string got = outcome(run(c.instruction));
    EXPECT_TRUE(got.starts_with(c.outcome_starts)) << c.instruction << ": " << got;
    // A failure always names what went wrong after the prefix.
    if (got.starts_with("error")) {
      EXPECT_GT(got.size(), c.outcome_starts.size()) << c.instruction;
    }
  }
}

TEST_F(CommandPeerTest, AStalledBodyTimesOutAtTheShortenedDeadline) {
  ASSERT_NO_FATAL_FAILURE(start_peer(
      "api",
      {{"routes", Json::array({command_route("/v1/command", "stall",
                                             {{"headers", {{"Content-Type", "application/json"}}},
                                              {"body", R"({"action":)"},
                                              {"end", "stall"}})})}}));
  connect_native();
  app.request_deadline = 500ms;
  const auto started = std::chrono::steady_clock::now();
  Result<CommandReply> reply = run("stall");
  EXPECT_EQ(outcome(reply), "error: command_mode_chat failed: timed out");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_EQ(requests(), 1u);
}

TEST_F(CommandPeerTest, AStopRequestDuringTheRequestEndsTheWaitAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_peer(
      "api",
      {{"routes", Json::array({command_route("/v1/command", "slow", {{"delay_ms", 30000}})})}}));
  connect_native();
  std::stop_source abandon;
  std::future<Result<CommandReply>> waiting =
      std::async(std::launch::async, [&] { return run("slow", abandon.get_token()); });
  for (int i = 0; i < 300 && requests() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(requests(), 1u);
  abandon.request_stop();
  // Well before the reply's 30 s, and without waiting for the transfer to wind down.
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(outcome(waiting.get()), "error: command_mode_chat failed: cancelled");
}

}  // namespace
}  // namespace sondrel::command_mode::command_peer_test
