#include "account_gate/gated_requests.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "gate_test_support.hpp"
#include "support/peer_fixture.hpp"
#include "support/run_task.hpp"

namespace sondrel::account_gate {
namespace {

using gate_testing::backend_config;
using gate_testing::GateHarness;
using gate_testing::native_config;
using gate_testing::recorded_header;
using gate_testing::requests_to;
using Json = nlohmann::json;

// A reply value, or an error text written as "error: {text}".
std::string outcome(const Result<Json>& result) {
  return result ? result->dump() : "error: " + result.error().message;
}

TEST(GateErrorText, TakesTheFirstTextOfTheRefusal) {
  struct Case {
    const char* body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"({"detail":"expired"})", "expired"},
      {R"({"detail":"d","reason":"r","error":"e"})", "d"},
      {R"({"detail":5,"reason":"r"})", "r"},
      {R"({"reason":null,"error":"e"})", "e"},
      {R"({"error":{"code":"c","message":"m"}})", "c"},
      {R"({"error":{"message":"m"}})", "m"},
      {R"({"error":{"code":7,"message":"m"}})", "command_mode_chat_failed_500"},
      {R"({"error":{"code":null,"message":"m"}})", "command_mode_chat_failed_500"},
      {R"({"error":{"message":3}})", "command_mode_chat_failed_500"},
      {R"({"error":["e"]})", "command_mode_chat_failed_500"},
      {R"({"detail":""})", ""},
      {"{}", "command_mode_chat_failed_500"},
      {"null", "command_mode_chat_failed_500"},
      {R"(["detail","x"])", "command_mode_chat_failed_500"},
      {R"("detail")", "command_mode_chat_failed_500"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gate_error_text(Json::parse(c.body), "command_mode_chat", 500), c.text) << c.body;
  }
  EXPECT_EQ(gate_error_text(Json::object(), "cleanup_transcript", 503),
            "cleanup_transcript_failed_503");
}

TEST(GateRoute, NativeWheneverTheConfigurationHasANativeTarget) {
  AccountGateConfig backend_with_target = backend_config();
  backend_with_target.sondrel_api_url = "https://api.example/";
  backend_with_target.sondrel_capability = "cap-9";
  struct Case {
    const char* name;
    AccountGateConfig config;
    std::string_view label;
    std::string address;
    std::vector<HttpHeader> headers;
  };
  const std::vector<Case> cases = {
      {"native",
       native_config(),
       "Cloudflare",
       "https://api.example/v1/command",
       {{"Authorization", "Bearer cap-1"}}},
      {"native, address ending in slashes",
       native_config("u", "cap-1", "https://api.example//"),
       "Cloudflare",
       "https://api.example/v1/command",
       {{"Authorization", "Bearer cap-1"}}},
      {"backend",
       backend_config(),
       "Supabase",
       "https://x.supabase.co/functions/v1/command_mode_chat",
       {{"apikey", "anon-1"}, {"Authorization", "Bearer access-1"}}},
      {"backend, address ending in a slash",
       backend_config("u", "access-1", "https://x.supabase.co/"),
       "Supabase",
       "https://x.supabase.co/functions/v1/command_mode_chat",
       {{"apikey", "anon-1"}, {"Authorization", "Bearer access-1"}}},
      {"backend carrying a native target",
       backend_with_target,
       "Cloudflare",
       "https://api.example/v1/command",
       {{"Authorization", "Bearer cap-9"}}},
  };
  for (const Case& c : cases) {
    GateRoute route = gate_route(c.config, "command_mode_chat", "/v1/command");
    EXPECT_EQ(route.label, c.label) << c.name;
    EXPECT_EQ(route.native, c.label == kCloudflareLabel) << c.name;
    EXPECT_EQ(route.address, c.address) << c.name;
    EXPECT_EQ(route.headers, c.headers) << c.name;
  }
}

TEST(NativeApiRequests, PreparedForANativeTargetOnly) {
  AccountGateConfig backend_with_target = backend_config();
  backend_with_target.sondrel_api_url = "https://api.example///";
  backend_with_target.sondrel_capability = "cap-9";
  struct Case {
    const char* name;
    std::optional<AccountGateConfig> config;
    std::string meetings;  // "{method} {url} {authorization}" or the error
    std::string weather;
  };
  const std::vector<Case> cases = {
      {"native", native_config(), "PUT https://api.example/v1/meetings/sync/abc Bearer cap-1",
       "GET https://api.example/v1/weather Bearer cap-1"},
      {"backend with a native target", backend_with_target,
       "PUT https://api.example/v1/meetings/sync/abc Bearer cap-9",
       "GET https://api.example/v1/weather Bearer cap-9"},
      {"backend", backend_config(), "Sign in again to use Meetings in the cloud.",
       "weather_session_expired"},
      {"signed out", std::nullopt, "Sign in again to use Meetings in the cloud.",
       "weather_session_expired"},
  };
  auto describe = [](const Result<HttpRequest>& r) {
    if (!r) return r.error().message;
    EXPECT_EQ(r->headers.size(), 1u);
    EXPECT_FALSE(r->follow_redirects);
    return r->method + " " + r->url + " " +
           std::string(*find_http_header(r->headers, "Authorization"));
  };
  for (const Case& c : cases) {
    GateHarness h;
    if (c.config) h.gate->update_account_gate(*c.config);
    EXPECT_EQ(describe(meetings_api_request(*h.gate, "PUT", "sync/abc")), c.meetings) << c.name;
    EXPECT_EQ(describe(weather_api_request(*h.gate)), c.weather) << c.name;
    EXPECT_TRUE(h.shell.emitted().empty()) << c.name;
  }
}

class GatedPostTest : public sondrel::testing::PeerFixture {
 protected:
  Result<Json> cleanup(Json body) {
    return sondrel::testing::run_task(h.runtime,
                                      request_cloud_cleanup(*h.gate, h.shell, std::move(body)));
  }
  Result<Json> post(std::string function, std::string path, Json body) {
    return sondrel::testing::run_task(
        h.runtime,
        account_gate_post(*h.gate, h.shell, std::move(function), std::move(path), std::move(body)));
  }

  GateHarness h;
};

TEST_F(GatedPostTest, CleanupGoesByBothRoutesWithTheirCredentials) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::parse(R"({"routes": [
    {"method": "POST", "path": "/functions/v1/command_mode_chat",
     "replies": [{"body": "{\"action\":\"answer\",\"text\":\"hi\"}"}]}]})")));
  const Json body = {{"transcript", "hello there"}, {"styleCategory", "work"}};
  const Json echoed = {{"text", "hello there"}, {"provider", "peer"}, {"model", "peer-echo"}};

  h.gate->update_account_gate(native_config("user-1", "cap-1", peer_http_url() + "/"));
  EXPECT_EQ(outcome(cleanup(body)), echoed.dump());

  h.gate->update_account_gate(backend_config("user-1", "access-1", peer_http_url() + "//"));
  EXPECT_EQ(outcome(cleanup(body)), echoed.dump());
  // The peer checks a command body key for key, so this one is whole.
  const Json command = Json::parse(R"({"context":{"appName":"Slack","contextHeader":"h",
    "financeProvider":"yfinance","locationContextMessage":null,"profileMessage":"p",
    "searchLocation":{"city":"Paris","timezone":"UTC","type":"approximate"},
    "surface":"desktop.command_mode","targetAppHeader":"t"},
    "instruction":"hi","kind":"compose","priorTurns":[],"selection":"s"})");
  EXPECT_EQ(outcome(post("command_mode_chat", "/v1/command", command)),
            R"({"action":"answer","text":"hi"})");

  // A backend configuration that also holds a native target is sent by the native route.
  AccountGateConfig both = backend_config("user-1", "access-1", peer_http_url());
  both.sondrel_api_url = peer_http_url();
  both.sondrel_capability = "cap-1";
  h.gate->update_account_gate(both);
  EXPECT_EQ(outcome(cleanup(body)), echoed.dump());

  Json record = recorded_requests();
  std::vector<Json> native = requests_to(record, "/v1/dictation/cleanup");
  std::vector<Json> backend = requests_to(record, "/functions/v1/cleanup_transcript");
  ASSERT_EQ(native.size(), 2u);
  ASSERT_EQ(backend.size(), 1u);
  for (const Json& r : native) {
    EXPECT_EQ(recorded_header(r, "Authorization"), "Bearer cap-1");
    EXPECT_EQ(recorded_header(r, "apikey"), "(none)");
  }
  EXPECT_EQ(recorded_header(backend[0], "apikey"), "anon-1");
  EXPECT_EQ(recorded_header(backend[0], "Authorization"), "Bearer access-1");
  for (const Json& r : {native[0], native[1], backend[0]}) {
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(recorded_header(r, "Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(r["body"].get<std::string>()), body);
  }
  EXPECT_TRUE(h.shell.emitted().empty());
}

TEST_F(GatedPostTest, RefusedAndUnreadableReplies) {
  const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  Json replies = Json::array({
      {{"status", 502}, {"headers", {{"Content-Type", "text/html"}}}, {"body", html}},
      {{"status", 200}, {"body", ""}},
      {{"status", 200}, {"body", "null"}},
      {{"status", 200}, {"body", "[1,2]"}},
      {{"status", 401}, {"body", R"({"detail":"expired"})"}},
      {{"status", 500}, {"body", R"({"error":{"code":7,"message":"m"}})"}},
      {{"status", 503}, {"body", "{}"}},
      {{"status", 307}, {"headers", {{"Location", "/v1/dictation/token"}}}, {"body", ""}},
  });
  ASSERT_NO_FATAL_FAILURE(
      start_peer("api", {{"routes", {{{"path", "/v1/dictation/cleanup"}, {"replies", replies}}}}}));
  h.gate->update_account_gate(native_config("user-1", "cap-1", peer_http_url()));

  const std::string html_error = parse_json_value(html).error().message;
  const std::string empty_error = parse_json_value("").error().message;
  const std::vector<std::string> expected = {
      "error: " + html_error,
      "error: " + empty_error,
      "null",
      "[1,2]",
      "error: expired",
      "error: cleanup_transcript_failed_500",
      "error: cleanup_transcript_failed_503",
      "error: " + empty_error,  // the redirect is not followed
  };
  for (const std::string& want : expected) {
    EXPECT_EQ(outcome(cleanup({{"transcript", "x"}})), want);
  }
  const std::string prefix = "[Cloudflare] cleanup_transcript request failed: ";
  EXPECT_EQ(h.payloads("dev-log"), (std::vector<std::string>{Json(prefix + html_error).dump(),
                                                             Json(prefix + empty_error).dump(),
                                                             Json(prefix + empty_error).dump()}));
  EXPECT_TRUE(h.payloads("account-gate-message").empty());
  Json record = recorded_requests();
  EXPECT_EQ(requests_to(record, "/v1/dictation/cleanup").size(), expected.size());
  EXPECT_TRUE(requests_to(record, "/v1/dictation/token").empty());
}

TEST_F(GatedPostTest, AWrongCredentialGetsTheServicesRefusal) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  h.gate->update_account_gate(native_config("user-1", "cap-stale", peer_http_url()));
  EXPECT_EQ(outcome(cleanup({{"transcript", "x"}})), "error: missing or unknown credentials");
  h.gate->update_account_gate(backend_config("user-1", "access-stale", peer_http_url()));
  EXPECT_EQ(outcome(cleanup({{"transcript", "x"}})), "error: missing or unknown credentials");
  EXPECT_TRUE(h.shell.emitted().empty());
}

TEST_F(GatedPostTest, SignedOutAsksToSignInEveryTimeAndSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));
  AccountGateConfig without_user = native_config("user-1", "cap-1", peer_http_url());
  without_user.user_id.reset();
  h.gate->update_account_gate(without_user);

  EXPECT_EQ(outcome(cleanup({{"transcript", "x"}})), "error: signed_out");
  EXPECT_EQ(outcome(post("command_mode_chat", "/v1/command", Json::object())), "error: signed_out");
  const std::string message =
      R"({"reason":"signed_out","message":"Sign in to Sondrel before using this Sondrel service."})";
  EXPECT_EQ(h.payloads("account-gate-message"), (std::vector<std::string>{message, message}));
  EXPECT_TRUE(recorded_requests()["requests"].empty());
}

TEST(GatedPost, TransportFailuresAreToldToTheDeveloperLog) {
  struct Case {
    AccountGateConfig config;
    std::string prefix;
  };
  // Nothing listens on port 1.
  const std::vector<Case> cases = {
      {native_config("user-1", "cap-1", "http://127.0.0.1:1"),
       "[Cloudflare] cleanup_transcript request failed: "},
      {backend_config("user-1", "access-1", "http://127.0.0.1:1"),
       "[Supabase] cleanup_transcript request failed: "},
  };
  for (const Case& c : cases) {
    GateHarness h;
    h.gate->update_account_gate(c.config);
    Result<Json> result = sondrel::testing::run_task(
        h.runtime, request_cloud_cleanup(*h.gate, h.shell, {{"transcript", "x"}}));
    ASSERT_FALSE(result) << c.prefix;
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_EQ(h.payloads("dev-log"),
              (std::vector<std::string>{Json(c.prefix + result.error().message).dump()}));
  }
}

}  // namespace
}  // namespace sondrel::account_gate
