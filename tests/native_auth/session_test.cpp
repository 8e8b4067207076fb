#include "native_auth/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/log.hpp"
#include "base/url.hpp"
#include "broker_fixture.hpp"
#include "browser_stand_in.hpp"
#include "native_auth/login.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::native_auth {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::run_task;
using sondrel::testing::wait_until;
using testing::BrokerFixture;
using testing::kPeerCredential;
using testing::kPeerUserId;
using Json = nlohmann::json;

class SessionTest : public BrokerFixture {
 protected:
  std::vector<Json> state_events() {
    std::vector<Json> out;
    for (const auto& e : shell_.emitted("native-auth://state"))
      out.push_back(Json::parse(e.payload));
    return out;
  }
  RealClock clock_;
  testing::StandInShell shell_;
};

TEST_F(SessionTest, NothingStoredAnswersNullWithoutARequest) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::object()));
  auto state = make_state(clock_);
  auto session = run_task(runtime_, native_auth_get_session(state, &shell_));
  ASSERT_TRUE(session);
  EXPECT_FALSE(*session);
  EXPECT_EQ(recorded_requests()["requests"].size(), 0u);
}

TEST_F(SessionTest, AStoredCredentialRestoresTheSessionAndPreparesDictation) {
  store_credential();
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::object()));
  ScopedLogCapture log;
  auto state = make_state(clock_);
  auto session = run_task(runtime_, native_auth_get_session(state, &shell_));
  ASSERT_TRUE(session) << session.error().message;
  ASSERT_TRUE(*session);
  EXPECT_EQ((*session)->user.id, kPeerUserId);
  EXPECT_EQ(state->cache.session, **session);
  EXPECT_TRUE(wait_until([&] { return bool(gate_->account_gate_snapshot()); }, 30s));
  EXPECT_TRUE(testing::wait_for_preparation_end(log));
}

TEST_F(SessionTest, AMalformedCredentialIsReportedAndKept) {
  store_credential("token");
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::object()));
  auto state = make_state(clock_);
  auto session = run_task(runtime_, native_auth_get_session(state, &shell_));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "invalid_stored_credential");
  EXPECT_EQ(secrets_->stored(kCredentialService, kCredentialAccount), "token");
}

TEST_F(SessionTest, AnOlderSessionThanTheCachedOneIsRefused) {
  store_credential();
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::object()));  // serves generation 7
  auto state = make_state(clock_);
  state->cache.session = Session{User{kPeerUserId, {}, {}, {}}, 8, 1, 2, 3, 4};
  auto session = run_task(runtime_, native_auth_get_session(state, &shell_));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "login_cancelled");
  EXPECT_EQ(state->cache.session->generation, 8u);
}

TEST_F(SessionTest, SignOutWithTheBrokerDownStillResetsEverythingLocal) {
  store_credential();  // no peer: the broker address refuses connections
  auto state = make_state(clock_);
  state->cache.session = Session{User{kPeerUserId, {}, {}, {}}, 7, 1, 2, 3, 4};
  state->cache.device_id = "0f8fad5b-d9cb-469f-a165-70867728950f";
  std::ofstream(data_ / kDeviceIdFileName) << *state->cache.device_id;
  account_gate::AccountGateConfig config;
  config.native_broker = true;
  config.user_id = kPeerUserId;
  gate_->update_account_gate(config);
  uint64_t before = state->auth_generation.load();

  ASSERT_TRUE(run_task(runtime_, native_auth_logout(state, &shell_)));
  EXPECT_GT(state->auth_generation.load(), before);
  EXPECT_FALSE(state->cache.session);
  EXPECT_FALSE(state->cache.device_id);
  EXPECT_FALSE(std::filesystem::exists(data_ / kDeviceIdFileName));
  EXPECT_FALSE(gate_->account_gate_snapshot());
  EXPECT_EQ(cache_clears_.load(), 1);
  EXPECT_FALSE(secrets_->stored(kCredentialService, kCredentialAccount));
  EXPECT_EQ(state_events(), (std::vector<Json>{{{"attemptId", nullptr},
                                                {"status", "signedOut"},
                                                {"session", nullptr},
                                                {"error", nullptr}}}));
}

TEST_F(SessionTest, SignOutSendsTheStoredCredentialToTheBroker) {
  store_credential();
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::object()));
  auto state = make_state(clock_);
  ASSERT_TRUE(run_task(runtime_, native_auth_logout(state, &shell_)));
  ASSERT_TRUE(wait_until([&] { return requests_to("/auth/logout") == 1; }, 30s));
}

TEST_F(SessionTest, SignOutThatCannotDeleteTheCredentialStillSignsOutLocally) {
  store_credential();
  auto state = make_state(clock_);
  state->cache.session = Session{User{kPeerUserId, {}, {}, {}}, 7, 1, 2, 3, 4};
  secrets_->fail(platform::fake::FakeSecretStore::Operation::kDelete, "locked");
  auto outcome = run_task(runtime_, native_auth_logout(state, &shell_));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "secure_storage_unavailable");
  EXPECT_FALSE(state->cache.session);
  EXPECT_EQ(state_events().size(), 1u);
}

TEST_F(SessionTest, SignOutEndsAPendingSignInWithTheOneSignedOutEvent) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::object()));
  shell_.browser.mode = testing::BrowserStandIn::Mode::kHold;
  auto state = make_state(clock_);
  ASSERT_TRUE(run_task(runtime_, native_auth_begin_login(state, &shell_, "google")));
  ASSERT_TRUE(wait_until([&] { return shell_.browser.opened().size() == 1; }, 30s));
  ASSERT_TRUE(run_task(runtime_, native_auth_logout(state, &shell_)));
  EXPECT_FALSE(state->cache.pending_sign_in);
  // The attempt's port closes and its task ends; it must have sent nothing.
  uint16_t port = 0;
  for (const auto& [name, value] :
       parse_form_query(*parse_url(shell_.browser.opened()[0])->query)) {
    if (name == "redirectUri") port = parse_url(value)->port.value_or(0);
  }
  ASSERT_NE(port, 0);
  EXPECT_TRUE(
      wait_until([&] { return !testing::loopback_exchange(port, "", true, 1).connected; }, 30s));
  // The attempt's task holds the state until it has ended, after its last chance to send.
  ASSERT_TRUE(wait_until([&] { return state.use_count() == 1; }, 30s));
  // Nothing is pending, so a cancel sends nothing either.
  ASSERT_TRUE(run_task(runtime_, native_auth_cancel_login(state, &shell_)));
  std::vector<Json> events = state_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "signedOut");
}

}  // namespace
}  // namespace sondrel::native_auth
