#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account_gate/rfc3339.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "broker_fixture.hpp"
#include "native_auth/broker_client.hpp"
#include "native_auth/capability.hpp"
#include "native_auth/preparation.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::native_auth {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::run_task;
using testing::BrokerFixture;
using testing::json_reply;
using testing::kPeerUserId;
using Json = nlohmann::json;

constexpr std::string_view kClockSkewLine = "[native-auth] capability rejected reason=clock_skew";

std::string rfc3339(Clock::SystemTime when) {
  time_t seconds = std::chrono::system_clock::to_time_t(when);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A capability the peer would sign, issued by a broker whose clock reads `server_time`.
Json capability_body(Clock::SystemTime server_time, uint64_t generation = 7) {
  auto url = [](std::string_view bytes) {
    return base64_encode(bytes, Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  };
  std::string token =
      url("{}") + "." + url(Json{{"sub", kPeerUserId}}.dump()) + "." + url("signature");
  return Json{{"version", 1},
              {"capability", token},
              {"session_generation", generation},
              {"expires_at", rfc3339(server_time + 3600s)},
              {"refresh_after", rfc3339(server_time + 2700s)},
              {"server_time", rfc3339(server_time)}};
}

Json route(const std::string& method, const std::string& path, Json replies) {
  return Json{{"method", method}, {"path", path}, {"replies", std::move(replies)}};
}

bool has_line(const ScopedLogCapture& capture, std::string_view line) {
  for (const std::string& t : capture.texts()) {
    if (t == line) return true;
  }
  return false;
}

class EnsureCapabilityTest : public BrokerFixture {
 protected:
  ManualClock clock_{*account_gate::parse_rfc3339("2030-01-01T10:00:00Z")};
};

// The broker's clock may be up to 5 s ahead of ours and up to 30 s behind, both ends included.
TEST_F(EnsureCapabilityTest, AcceptsTheBrokersClockOnlyWithinTheWindow) {
  struct Case {
    int offset_s;
    bool accepted;
  };
  const std::vector<Case> cases = {{5, true}, {6, false}, {-30, true}, {-31, false}, {0, true}};
  Json replies = Json::array();
  for (const Case& c : cases) {
    replies.push_back(json_reply(200, capability_body(clock_.system_now() + c.offset_s * 1s)));
  }
  store_credential();
  ASSERT_NO_FATAL_FAILURE(
      start_peer("broker", {{"routes", {route("POST", "/api/capability", replies)}}}));
  for (const Case& c : cases) {
    ScopedLogCapture capture;
    auto state = make_state(clock_);
    auto outcome = run_task(runtime_, ensure_capability(*state, 0));
    EXPECT_EQ(bool(outcome), c.accepted) << c.offset_s;
    EXPECT_EQ(has_line(capture, kClockSkewLine), !c.accepted) << c.offset_s;
    if (!c.accepted) {
      EXPECT_EQ(outcome.error().message, "invalid_auth_response") << c.offset_s;
      EXPECT_FALSE(state->cache.capability) << c.offset_s;
    }
  }
}

TEST_F(EnsureCapabilityTest, ReusesTheCachedCapabilityUntilItsRefreshAfter) {
  const Clock::SystemTime start = clock_.system_now();
  Json replies = {json_reply(200, capability_body(start)),
                  json_reply(200, capability_body(start + 2700s))};
  store_credential();
  ASSERT_NO_FATAL_FAILURE(
      start_peer("broker", {{"routes", {route("POST", "/api/capability", replies)}}}));
  auto state = make_state(clock_);
  auto first = run_task(runtime_, ensure_capability(*state, 0));
  ASSERT_TRUE(first) << first.error().message;

  clock_.advance(2699s);
  auto reused = run_task(runtime_, ensure_capability(*state, 0));
  ASSERT_TRUE(reused) << reused.error().message;
  EXPECT_EQ(reused->second, first->second);
  EXPECT_EQ(requests_to("/api/capability"), 1u);

  clock_.advance(1s);
  auto renewed = run_task(runtime_, ensure_capability(*state, 0));
  ASSERT_TRUE(renewed) << renewed.error().message;
  EXPECT_EQ(renewed->second.server_time, rfc3339(start + 2700s));
  EXPECT_EQ(requests_to("/api/capability"), 2u);

  EnsureOptions forced;
  forced.force = true;
  auto fetched = run_task(runtime_, ensure_capability(*state, 0, forced));
  EXPECT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(requests_to("/api/capability"), 3u);
}

// How each broker answer ends a capability run: the caller's code, the capability log line and
// how many capability and refresh requests were made.
struct BrokerCase {
  const char* name;
  Json routes;
  std::string code;            // empty: the run succeeds
  std::string capability_log;  // "status=.. code=..", empty: not checked
  size_t capability_requests;
  size_t refresh_requests;
};

void PrintTo(const BrokerCase& c, std::ostream* out) { *out << c.name; }

Json refresh_required(Json retryable) {
  Json body = {{"error", "session_refresh_required"}};
  if (!retryable.is_null()) body["retryable"] = retryable;
  return json_reply(409, body);
}

Json session_reply(const std::string& user_id, uint64_t generation, int version = 1) {
  return Json{{"version", version},
              {"user", {{"id", user_id}, {"displayName", "Peer"}, {"email", nullptr}}},
              {"generation", generation},
              {"createdAt", 100},
              {"lastActiveAt", 200},
              {"idleExpiresAt", 300},
              {"absoluteExpiresAt", 400}};
}

const Json kPass = {{"fault", "pass"}};

std::string padded_json(size_t bytes) {
  std::string text = "{\"pad\":\"\"}";
  text.insert(8, bytes - text.size(), 'x');
  return text;
}

const std::vector<BrokerCase> kBrokerCases = {
    {"refreshed once then issued",
     {route("POST", "/api/capability", {refresh_required(true), kPass})},
     "",
     "status=200 code=ok",
     2,
     1},
    {"second refresh request is an error",
     {route("POST", "/api/capability", {refresh_required(true)})},
     "native_auth_unavailable",
     "status=409 code=session_refresh_required",
     2,
     1},
    {"not retryable",
     {route("POST", "/api/capability", {refresh_required(false)})},
     "native_auth_unavailable",
     "",
     1,
     0},
    {"retryable missing",
     {route("POST", "/api/capability", {refresh_required(nullptr)})},
     "native_auth_unavailable",
     "",
     1,
     0},
    {"retryable as text",
     {route("POST", "/api/capability", {refresh_required("true")})},
     "native_auth_unavailable",
     "",
     1,
     0},
    {"refresh refused with 401",
     {route("POST", "/api/capability", {refresh_required(true), kPass}),
      route("POST", "/api/session/refresh", {json_reply(401, {{"error", "invalid_session"}})})},
     "reauth_required",
     "",
     1,
     1},
    {"refresh fails with 500",
     {route("POST", "/api/capability", {refresh_required(true), kPass}),
      route("POST", "/api/session/refresh", {json_reply(500, {{"error", "rate_limited"}})})},
     "native_auth_unavailable",
     "",
     1,
     1},
    {"refresh for another user",
     {route("POST", "/api/capability", {refresh_required(true), kPass}),
      route("POST", "/api/session/refresh",
            {json_reply(200, session_reply("1f8fad5b-d9cb-469f-a165-70867728950e", 7))})},
     "invalid_auth_response",
     "",
     1,
     1},
    {"refresh of version 2",
     {route("POST", "/api/capability", {refresh_required(true), kPass}),
      route("POST", "/api/session/refresh", {json_reply(200, session_reply(kPeerUserId, 7, 2))})},
     "invalid_auth_response",
     "",
     1,
     1},
    {"capability 401",
     {route("POST", "/api/capability", {json_reply(401, Json::object())})},
     "reauth_required",
     "status=401 code=native_auth_unavailable",
     1,
     0},
    {"capability 403 account_forbidden",
     {route("POST", "/api/capability", {json_reply(403, {{"error", "account_forbidden"}})})},
     "account_forbidden",
     "status=403 code=account_forbidden",
     1,
     0},
    {"capability 500",
     {route("POST", "/api/capability", {json_reply(500, {{"error", "upstream_unavailable"}})})},
     "native_auth_unavailable",
     "status=500 code=upstream_unavailable",
     1,
     0},
    {"capability 429 rate_limited",
     {route("POST", "/api/capability", {json_reply(429, {{"error", "rate_limited"}})})},
     "rate_limited",
     "status=429 code=rate_limited",
     1,
     0},
    {"HTML error page",
     {route("POST", "/api/capability",
            {{{"status", 502},
              {"headers", {{"Content-Type", "text/html"}}},
              {"body", "<html>bad gateway</html>"}}})},
     "invalid_auth_response",
     "status=502 code=invalid_content_type",
     1,
     0},
    {"content type in capitals",
     {route("POST", "/api/capability",
            {{{"headers", {{"Content-Type", "Application/JSON"}}}, {"body", "{}"}}})},
     "invalid_auth_response",
     "status=200 code=invalid_content_type",
     1,
     0},
    {"content type with a charset",
     {route(
         "POST", "/api/capability",
         {{{"headers", {{"Content-Type", "application/json; charset=utf-8"}}}, {"body", "{}"}}})},
     "invalid_auth_response",
     "status=200 code=ok",
     1,
     0},
    {"not JSON",
     {route("POST", "/api/capability",
            {{{"headers", {{"Content-Type", "application/json"}}}, {"body", "{\"version\":"}}})},
     "invalid_auth_response",
     "status=200 code=invalid_json",
     1,
     0},
    {"capability missing a key",
     {route("POST", "/api/capability", {json_reply(200, {{"version", 1}})})},
     "invalid_auth_response",
     "status=200 code=ok",
     1,
     0},
    {"capability key repeated",
     {route("POST", "/api/capability",
            {{{"headers", {{"Content-Type", "application/json"}}},
              {"body", "{\"version\":1,\"version\":1}"}}})},
     "invalid_auth_response",
     "status=200 code=ok",
     1,
     0},
    {"body of exactly the limit",
     {route("POST", "/api/capability",
            {{{"headers", {{"Content-Type", "application/json"}}},
              {"body", padded_json(kCapabilityReplyLimit)}}})},
     "invalid_auth_response",
     "status=200 code=ok",
     1,
     0},
    {"body one byte over the limit",
     {route("POST", "/api/capability",
            {{{"headers", {{"Content-Type", "application/json"}}},
              {"body", padded_json(kCapabilityReplyLimit + 1)}}})},
     "invalid_auth_response",
     "status=200 code=response_too_large",
     1,
     0},
    // libcurl sends a request again, once, when the reused connection closes unanswered.
    {"connection dropped",
     {route("POST", "/api/capability", {{{"fault", "drop"}}})},
     "native_auth_unavailable",
     "status=none code=transport_failed",
     2,
     0},
    {"reply slower than the request limit",
     {route("POST", "/api/capability", {{{"delay_ms", 14000}, {"body", "{}"}}})},
     "native_auth_unavailable",
     "status=none code=transport_timeout",
     1,
     0},
    {"session 401",
     {route("GET", "/api/session", {json_reply(401, Json::object())})},
     "reauth_required",
     "",
     0,
     0},
    {"session 500",
     {route("GET", "/api/session", {json_reply(500, Json::object())})},
     "native_auth_unavailable",
     "",
     0,
     0},
    {"session of version 2",
     {route("GET", "/api/session", {json_reply(200, session_reply(kPeerUserId, 7, 2))})},
     "invalid_auth_response",
     "",
     0,
     0},
    {"session user id not a UUID",
     {route("GET", "/api/session", {json_reply(200, session_reply("abc", 7))})},
     "invalid_auth_response",
     "",
     0,
     0},
};

class BrokerRepliesTest : public BrokerFixture, public ::testing::WithParamInterface<BrokerCase> {
 protected:
  RealClock clock_;
};

TEST_P(BrokerRepliesTest, EndTheRunAsTheBrokerAnswered) {
  const BrokerCase& c = GetParam();
  store_credential();
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", {{"routes", c.routes}}));
  auto state = make_state(clock_);
  ScopedLogCapture capture;
  auto outcome = run_task(runtime_, ensure_capability(*state, 0));
  if (c.code.empty()) {
    EXPECT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(state->cache.capability);
  } else {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, c.code);
    EXPECT_FALSE(state->cache.capability);
  }
  if (!c.capability_log.empty()) {
    std::string last;
    for (const std::string& t : capture.texts()) {
      if (t.rfind("[native-auth] operation=capability ", 0) == 0) last = t;
    }
    EXPECT_EQ(last.substr(0, last.find(" ms=")),
              "[native-auth] operation=capability " + c.capability_log);
  }
  EXPECT_EQ(requests_to("/api/capability"), c.capability_requests);
  EXPECT_EQ(requests_to("/api/session/refresh"), c.refresh_requests);
}

INSTANTIATE_TEST_SUITE_P(Broker, BrokerRepliesTest, ::testing::ValuesIn(kBrokerCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// A broker that never answers: the preparation gives up at its 40 s budget.
TEST_F(EnsureCapabilityTest, APreparationEndsAtItsBudget) {
  store_credential();
  ASSERT_NO_FATAL_FAILURE(start_peer(
      "broker",
      {{"routes", {route("POST", "/api/capability", {{{"delay_ms", 60000}, {"body", "{}"}}})}}}));
  auto state = make_state(clock_);
  ScopedLogCapture capture;
  auto running = runtime_.spawn_future(run_dictation_preparation(state, nullptr, 0));
  ASSERT_TRUE(
      sondrel::testing::wait_until([&] { return requests_to("/api/capability") == 1; }, 30s));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(40s);
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  std::vector<std::string> mine;  // the lines of the preparation itself, not of its requests
  for (const std::string& t : capture.texts()) {
    bool request = t.find("operation=capability") != std::string::npos ||
                   t.find("operation=session") != std::string::npos;
    if (!request) mine.push_back(t.substr(0, t.find(" ms=")));
  }
  EXPECT_EQ(mine,
            (std::vector<std::string>{
                "[native-auth] operation=preparation status=none code=budget_timeout",
                "[native-auth] operation=prepare_dictation status=- code=native_auth_unavailable",
                "[native-auth] dictation preparation failed: native_auth_unavailable"}));
  EXPECT_FALSE(gate_->account_gate_snapshot());
}

}  // namespace
}  // namespace sondrel::native_auth
