#include "native_auth/account_operations.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "broker_fixture.hpp"
#include "native_auth/broker_client.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::native_auth {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::run_task;
using sondrel::testing::wait_until;
using testing::BrokerFixture;
using testing::json_reply;
using testing::kPeerUserId;
using Json = nlohmann::json;

TEST(AccountOperationNames, OnlyTheAllowListPasses) {
  for (const char* name :
       {"sync_settings", "sync_account_data", "get_account_state", "share_meeting",
        "generate_note_title", "sync_meetings", "get_usage_analytics"}) {
    EXPECT_TRUE(is_account_operation(name)) << name;
  }
  for (const char* name : {"", "delete_account", "SYNC_SETTINGS", "sync_settings/../x"}) {
    EXPECT_FALSE(is_account_operation(name)) << name;
  }
}

TEST(TimeZoneArgument, LettersDigitsAndFourSigns) {
  EXPECT_TRUE(is_valid_time_zone_argument("America/New_York"));
  EXPECT_TRUE(is_valid_time_zone_argument("Etc/GMT+5"));
  EXPECT_TRUE(is_valid_time_zone_argument(std::string(64, 'a')));
  EXPECT_FALSE(is_valid_time_zone_argument(""));
  EXPECT_FALSE(is_valid_time_zone_argument("Europe Paris"));
  EXPECT_FALSE(is_valid_time_zone_argument(std::string(65, 'a')));
}

// A JSON object whose compact text is exactly `bytes` long.
Json body_of_size(size_t bytes) {
  const std::string empty = R"({"pad":""})";
  return Json{{"pad", std::string(bytes - empty.size(), 'x')}};
}

struct OperationCase {
  const char* name;
  std::string operation;
  Json body;
  Json replies;      // scripted for POST /api/account/{operation}; null: the peer's echo
  std::string code;  // empty: success
  Json value;        // the success value; null: not checked
  size_t requests;
};

void PrintTo(const OperationCase& c, std::ostream* out) { *out << c.name; }

const std::vector<OperationCase> kOperationCases = {
    {"allowed operation",
     "share_meeting",
     {{"range", "week"}},
     nullptr,
     "",
     {{"operation", "share_meeting"}, {"body", {{"range", "week"}}}},
     1},
    {"not on the allow-list", "delete_account", Json::object(), nullptr, "invalid_request", nullptr,
     0},
    {"body an array", "sync_settings", Json::array(), nullptr, "invalid_request", nullptr, 0},
    {"body a string", "sync_settings", "text", nullptr, "invalid_request", nullptr, 0},
    {"body null", "sync_settings", nullptr, nullptr, "invalid_request", nullptr, 0},
    {"body of exactly 2 MiB",
     "sync_account_data",
     body_of_size(kAccountBodyLimit),
     {json_reply(200, {{"ok", true}})},
     "",
     {{"ok", true}},
     1},
    {"body one byte over", "sync_account_data", body_of_size(kAccountBodyLimit + 1), nullptr,
     "request_too_large", nullptr, 0},
    {"array reply unchanged",
     "get_account_state",
     Json::object(),
     {json_reply(200, Json::array({1, 2}))},
     "",
     Json::array({1, 2}),
     1},
    {"number reply unchanged", "get_account_state", Json::object(), {json_reply(201, 5)}, "", 5, 1},
    {"409 account_conflict",
     "sync_settings",
     Json::object(),
     {json_reply(409, {{"error", "account_conflict"}})},
     "account_conflict",
     nullptr,
     1},
    {"403 with an unknown code",
     "sync_settings",
     Json::object(),
     {json_reply(403, {{"error", "forbidden"}})},
     "native_auth_unavailable",
     nullptr,
     1},
    {"400 invalid_session",
     "sync_settings",
     Json::object(),
     {json_reply(400, {{"error", "invalid_session"}})},
     "reauth_required",
     nullptr,
     1},
    {"401",
     "sync_settings",
     Json::object(),
     {json_reply(401, Json::object())},
     "reauth_required",
     nullptr,
     1},
    {"429 share_limit",
     "share_meeting",
     Json::object(),
     {json_reply(429, {{"error", "share_limit"}})},
     "share_limit",
     nullptr,
     1},
    {"HTML reply",
     "sync_settings",
     Json::object(),
     {{{"status", 200}, {"headers", {{"Content-Type", "text/html"}}}, {"body", "<p>"}}},
     "invalid_auth_response",
     nullptr,
     1},
};

class AccountOperationTest : public BrokerFixture,
                             public ::testing::WithParamInterface<OperationCase> {
 protected:
  std::shared_ptr<NativeAuthState> signed_in_state() {
    auto state = make_state(clock_);
    state->cache.session = Session{User{kPeerUserId, {}, {}, {}}, 7, 1, 2, 3, 4};
    return state;
  }
  RealClock clock_;
};

TEST_P(AccountOperationTest, AnswersAsTheRulesAndTheBrokerSay) {
  const OperationCase& c = GetParam();
  Json script = Json::object();
  if (!c.replies.is_null()) {
    script["routes"] = {
        {{"method", "POST"}, {"path", "/api/account/" + c.operation}, {"replies", c.replies}}};
  }
  store_credential();
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", script));
  auto state = signed_in_state();
  Result<Json> outcome = run_task(runtime_, run_account_operation(state, c.operation, c.body));
  if (c.code.empty()) {
    ASSERT_TRUE(outcome) << outcome.error().message;
    if (!c.value.is_null()) {
      EXPECT_EQ(*outcome, c.value);
    }
  } else {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, c.code);
  }
  EXPECT_EQ(recorded_requests()["requests"].size(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(Operations, AccountOperationTest, ::testing::ValuesIn(kOperationCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

class AccountStateTest : public BrokerFixture {
 protected:
  RealClock clock_;
};

TEST_F(AccountStateTest, NoCachedSessionIsReauthRequiredWithoutARequest) {
  store_credential();
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::object()));
  auto state = make_state(clock_);
  auto outcome = run_task(runtime_, run_account_operation(state, "sync_settings", Json::object()));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "reauth_required");
  EXPECT_EQ(recorded_requests()["requests"].size(), 0u);
}

TEST_F(AccountStateTest, AnotherExpectedUserIsCancelledBeforeTheCredentialIsRead) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::object()));
  secrets_->fail(platform::fake::FakeSecretStore::Operation::kRead, "must not be read");
  auto state = make_state(clock_);
  state->cache.session = Session{User{kPeerUserId, {}, {}, {}}, 7, 1, 2, 3, 4};
  auto outcome = run_task(runtime_, run_account_operation(state, "sync_meetings", Json::object(),
                                                          "1f8fad5b-d9cb-469f-a165-70867728950e"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "login_cancelled");
}

// A reply for the account that was signed in when the request left is not handed to the next.
TEST_F(AccountStateTest, AnAccountSwitchDuringTheRequestDiscardsTheReply) {
  Json routes = {{{"method", "POST"},
                  {"path", "/api/account/sync_settings"},
                  {"replies",
                   {{{"delay_ms", 1500},
                     {"headers", {{"Content-Type", "application/json"}}},
                     {"body", "{\"settings\":1}"}}}}}};
  store_credential();
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", {{"routes", routes}}));
  struct Switch {
    const char* name;
    std::function<void(NativeAuthState&)> apply;
  };
  const std::vector<Switch> switches = {
      {"sign-out", [](NativeAuthState& s) { ++s.auth_generation; }},
      {"another user", [](NativeAuthState& s) {
         s.cache.session->user.id = "1f8fad5b-d9cb-469f-a165-70867728950e";
       }}};
  for (const Switch& change : switches) {
    auto state = make_state(clock_);
    state->cache.session = Session{User{kPeerUserId, {}, {}, {}}, 7, 1, 2, 3, 4};
    size_t sent = recorded_requests()["requests"].size();
    auto running =
        runtime_.spawn_future(run_account_operation(state, "sync_settings", Json::object()));
    ASSERT_TRUE(wait_until([&] { return recorded_requests()["requests"].size() > sent; }, 30s));
    {
      // The cache lock is free while the request is in flight.
      auto guard = run_task(runtime_, state->cache_lock.lock());
      change.apply(*state);
    }
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    auto outcome = running.get();
    ASSERT_FALSE(outcome) << change.name;
    EXPECT_EQ(outcome.error().message, "login_cancelled") << change.name;
  }
}

TEST_F(AccountStateTest, SummarySendsTheTimeZoneAndNeedsVersion1) {
  Json routes = {{{"method", "GET"},
                  {"path", "/api/account"},
                  {"replies",
                   {{{"fault", "pass"}},
                    json_reply(200, {{"version", 2}, {"user", {{"id", kPeerUserId}}}})}}}};
  store_credential();
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", {{"routes", routes}}));
  auto state = make_state(clock_);
  auto summary = run_task(runtime_, native_auth_get_summary(state, "Europe/Paris"));
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->user.id, kPeerUserId);
  EXPECT_EQ(requests_to("/api/account?timeZone=Europe%2FParis"), 1u);
  auto second = run_task(runtime_, native_auth_get_summary(state, "Europe/Paris"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "invalid_auth_response");

  auto refused = run_task(runtime_, native_auth_get_summary(state, "Europe Paris"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid_time_zone");
  EXPECT_EQ(recorded_requests()["requests"].size(), 2u);
}

}  // namespace
}  // namespace sondrel::native_auth
