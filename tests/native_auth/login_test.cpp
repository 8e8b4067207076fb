#include "native_auth/login.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/sha256.hpp"
#include "base/url.hpp"
#include "broker_fixture.hpp"
#include "browser_stand_in.hpp"
#include "native_auth/session.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::native_auth {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::run_task;
using sondrel::testing::wait_until;
using testing::BrokerFixture;
using testing::BrowserStandIn;
using testing::json_reply;
using testing::kPeerCredential;
using testing::kPeerUserId;
using Json = nlohmann::json;

const std::string kOldCredential = "snd1.old.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

TEST(Pkce, VerifierStateAndChallengeHaveTheirForms) {
  Result<PkceValues> a = make_pkce_values();
  Result<PkceValues> b = make_pkce_values();
  ASSERT_TRUE(a && b);
  for (const std::string& text : {a->code_verifier, a->state, a->code_challenge}) {
    EXPECT_EQ(text.size(), 43u);
    EXPECT_TRUE(base64_decode(text, Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded)) << text;
  }
  EXPECT_NE(a->code_verifier, a->state);
  EXPECT_NE(a->code_verifier, b->code_verifier);
  // Worked out apart from this code: base64url(SHA-256(verifier)) without padding.
  EXPECT_EQ(code_challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r7wW1gFWFzXjRk"),
            "DLXrt5EYjQpjKuo9Uj5mlJ0c5t93hxb7PQl9xBxCLAs");
}

TEST(AuthorizeUrl, ListsTheEightPairsInOrder) {
  PkceValues pkce{"verifier", "st+ate", "challenge"};
  Result<std::string> url = authorize_url("https://auth.example", LoginProvider::kApple, "dev-1",
                                          pkce, "http://127.0.0.1:5000/auth/callback");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url,
            "https://auth.example/auth/native?client=sondrel-desktop&provider=apple&"
            "platform=windows&deviceId=dev-1&state=st%2Bate&codeChallenge=challenge&"
            "codeChallengeMethod=S256&redirectUri=http%3A%2F%2F127.0.0.1%3A5000%2Fauth%2Fcallback");
  EXPECT_EQ(authorize_url("not a url", LoginProvider::kGoogle, "d", pkce, "r").error().message,
            "native_auth_unavailable");
  EXPECT_TRUE(read_provider_argument("google"));
  EXPECT_FALSE(read_provider_argument("github"));
  EXPECT_FALSE(read_provider_argument("Google"));
}

class LoginTest : public BrokerFixture {
 protected:
  std::vector<Json> state_events() {
    std::vector<Json> out;
    for (const auto& e : shell_.emitted("native-auth://state"))
      out.push_back(Json::parse(e.payload));
    return out;
  }
  // The port of the attempt's listener, read from the sign-in address.
  uint16_t listener_port() {
    std::vector<std::string> opened = shell_.browser.opened();
    if (opened.empty()) return 0;
    Result<Url> url = parse_url(opened.front());
    for (const auto& [name, value] : parse_form_query(url->query.value_or(""))) {
      if (name == "redirectUri") return parse_url(value)->port.value_or(0);
    }
    return 0;
  }

  RealClock clock_;
  ManualClock manual_;
  testing::StandInShell shell_;
};

TEST_F(LoginTest, AFullSignInEndsSignedInWithTheCredentialStoredAndTheGateConfigured) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::object()));
  auto state = make_state(clock_);
  Result<BeginLoginReply> begun =
      run_task(runtime_, native_auth_begin_login(state, &shell_, "google"));
  ASSERT_TRUE(begun) << begun.error().message;
  EXPECT_EQ(begun->status, "pending");

  ASSERT_TRUE(wait_until([&] { return !state_events().empty(); }, 30s));
  std::vector<Json> events = state_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["attemptId"], begun->attempt_id);
  EXPECT_EQ(events[0]["status"], "signedIn");
  EXPECT_EQ(events[0]["session"]["user"]["id"], kPeerUserId);
  EXPECT_TRUE(events[0]["error"].is_null());
  EXPECT_EQ(secrets_->stored(kCredentialService, kCredentialAccount), kPeerCredential);
  EXPECT_EQ(cache_clears_.load(), 1) << "the previous account's session caches survived";
  EXPECT_TRUE(wait_until(
      [&] {
        auto config = gate_->account_gate_snapshot();
        return config && config->native_broker && config->user_id == kPeerUserId;
      },
      30s));
  ASSERT_TRUE(wait_until([&] { return !shell_.browser.pages().empty(); }, 30s));
  EXPECT_NE(shell_.browser.pages()[0].find("Signed in successfully"), std::string::npos);

  std::vector<std::string> names;
  for (const auto& [name, value] : parse_form_query(*parse_url(shell_.browser.opened()[0])->query))
    names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"client", "provider", "platform", "deviceId", "state",
                                      "codeChallenge", "codeChallengeMethod", "redirectUri"}));
  EXPECT_EQ(requests_to("/api/native/redeem"), 1u);
  EXPECT_GE(listener_port(), 1024);
}

TEST_F(LoginTest, ABeginWhilePendingAnswersThePendingAttemptAndCancelSendsOneEvent) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::object()));
  shell_.browser.mode = BrowserStandIn::Mode::kHold;
  auto state = make_state(clock_);
  Result<BeginLoginReply> first =
      run_task(runtime_, native_auth_begin_login(state, &shell_, "apple"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(wait_until([&] { return shell_.browser.opened().size() == 1; }, 30s));
  Result<BeginLoginReply> again =
      run_task(runtime_, native_auth_begin_login(state, &shell_, "google"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->attempt_id, first->attempt_id);

  uint16_t port = listener_port();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(run_task(runtime_, native_auth_cancel_login(state, &shell_)));
  // The attempt's wait ends at once and its port closes.
  EXPECT_TRUE(
      wait_until([&] { return !testing::loopback_exchange(port, "", true, 1).connected; }, 30s));
  // The attempt's task holds the state until it has ended, after its last chance to send.
  ASSERT_TRUE(wait_until([&] { return state.use_count() == 1; }, 30s));
  EXPECT_EQ(shell_.browser.opened().size(), 1u);
  std::vector<Json> events = state_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"attemptId", first->attempt_id},
                             {"status", "cancelled"},
                             {"session", nullptr},
                             {"error", nullptr}}));
  // Nothing pending any more: a second cancel says nothing.
  ASSERT_TRUE(run_task(runtime_, native_auth_cancel_login(state, &shell_)));
  EXPECT_EQ(state_events().size(), 1u);
  EXPECT_EQ(requests_to("/api/native/redeem"), 0u);
}

TEST_F(LoginTest, ABrowserThatCannotOpenEndsTheAttemptAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::object()));
  shell_.browser.mode = BrowserStandIn::Mode::kFail;
  auto state = make_state(clock_);
  Result<BeginLoginReply> begun =
      run_task(runtime_, native_auth_begin_login(state, &shell_, "google"));
  ASSERT_TRUE(begun);
  ASSERT_TRUE(wait_until([&] { return !state_events().empty(); }, 30s));
  EXPECT_EQ(state_events()[0]["status"], "error");
  EXPECT_EQ(state_events()[0]["error"], "browser_unavailable");
}

TEST_F(LoginTest, AnAttemptNobodyFinishesExpiresAfter600Seconds) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", Json::object()));
  shell_.browser.mode = BrowserStandIn::Mode::kHold;
  ManualClock& manual = manual_;
  auto state = make_state(manual);
  Result<BeginLoginReply> begun =
      run_task(runtime_, native_auth_begin_login(state, &shell_, "google"));
  ASSERT_TRUE(begun);
  ASSERT_TRUE(wait_until([&] { return shell_.browser.opened().size() == 1; }, 30s));
  ASSERT_TRUE(manual.wait_for_sleepers(1));
  manual.advance(599s);
  manual.advance(1s);
  ASSERT_TRUE(wait_until([&] { return !state_events().empty(); }, 30s));
  std::vector<Json> events = state_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["attemptId"], begun->attempt_id);
  EXPECT_EQ(events[0]["status"], "error");
  EXPECT_EQ(events[0]["error"], "login_expired");
}

// The session fetched with the redeemed credential names another user, so the commit fails after
// the new credential was saved: the store is put back as it was (the previous credential, or
// nothing), the one signed in before stays signed in, and the redeemed credential is revoked.
TEST_F(LoginTest, ACommitFailureRestoresThePreviousCredentialAndRevokesTheRedeemedOne) {
  const std::string other_id = "1f8fad5b-d9cb-469f-a165-70867728950e";
  Json other_user = {{"version", 1},          {"user", {{"id", other_id}}}, {"generation", 7},
                     {"createdAt", 1},        {"lastActiveAt", 2},          {"idleExpiresAt", 3},
                     {"absoluteExpiresAt", 4}};
  Json routes = {
      {{"method", "GET"},
       {"path", "/api/session"},
       {"replies",
        {{{"headers", {{"Content-Type", "application/json"}}}, {"body", other_user.dump()}}}}}};
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", {{"routes", routes}}));
  const Session previous_session{
      User{"2f8fad5b-d9cb-469f-a165-70867728950e", {}, {}, {}}, 3, 1, 2, 3, 4};
  for (const std::optional<std::string>& previous :
       {std::optional<std::string>(kOldCredential), std::optional<std::string>()}) {
    SCOPED_TRACE(previous.value_or("nothing stored before"));
    auto state = make_state(clock_);
    std::optional<account_gate::AccountGateConfig> gate_before;
    if (previous) {
      store_credential(*previous);
      state->cache.session = previous_session;
      account_gate::AccountGateConfig config;
      config.native_broker = true;
      config.user_id = previous_session.user.id;
      gate_->update_account_gate(config);
      gate_before = gate_->account_gate_snapshot();
    } else {
      ASSERT_TRUE(secrets_->delete_secret(kCredentialService, kCredentialAccount));
      gate_->clear_account_gate();
    }
    const size_t events_before = state_events().size();
    const size_t pages_before = shell_.browser.pages().size();
    const size_t logouts_before = requests_to("/auth/logout");

    ASSERT_TRUE(run_task(runtime_, native_auth_begin_login(state, &shell_, "google")));
    ASSERT_TRUE(wait_until([&] { return state_events().size() > events_before; }, 30s));
    Json event = state_events()[events_before];
    EXPECT_EQ(event["status"], "error");
    EXPECT_EQ(event["error"], "invalid_auth_response");
    EXPECT_EQ(secrets_->stored(kCredentialService, kCredentialAccount), previous);
    EXPECT_EQ(state->cache.session, previous ? std::optional(previous_session) : std::nullopt);
    EXPECT_EQ(gate_->account_gate_snapshot(), gate_before);
    EXPECT_EQ(cache_clears_.load(), 0) << "a failed sign-in keeps the signed-in account's caches";

    ASSERT_TRUE(wait_until([&] { return requests_to("/auth/logout") == logouts_before + 1; }, 30s));
    ASSERT_TRUE(wait_until([&] { return shell_.browser.pages().size() > pages_before; }, 30s));
    EXPECT_NE(shell_.browser.pages()[pages_before].find("Sign-in didn't finish"),
              std::string::npos);
  }
  // Every revocation carries the credential the broker had just handed out.
  Json recorded = recorded_requests();
  for (const auto& r : recorded["requests"]) {
    if (r["target"] != "/auth/logout") continue;
    bool bearer = false;
    for (const auto& h : r["headers"])
      bearer = bearer || h == Json{"Authorization", "Bearer " + kPeerCredential};
    EXPECT_TRUE(bearer) << r.dump();
  }
}

// The redemption is sent again once after an unreachable broker or a server error, never after
// a refusal.
struct RedeemCase {
  const char* name;
  Json replies;
  std::string status;
  std::string error;  // of an "error" event
  size_t redeem_requests;
};

void PrintTo(const RedeemCase& c, std::ostream* out) { *out << c.name; }

class RedeemTest : public LoginTest, public ::testing::WithParamInterface<RedeemCase> {};

const std::vector<RedeemCase> kRedeemCases = {
    {"server error then success",
     {json_reply(500, {{"error", "upstream_unavailable"}}), {{"fault", "pass"}}},
     "signedIn",
     "",
     2},
    {"server error twice",
     {json_reply(500, {{"error", "upstream_unavailable"}})},
     "error",
     "native_auth_unavailable",
     2},
    {"refused", {json_reply(401, {{"error", "invalid_session"}})}, "error", "reauth_required", 1},
    {"version 2",
     {json_reply(200, {{"version", 2},
                       {"credential", kPeerCredential},
                       {"session",
                        {{"user", {{"id", kPeerUserId}}},
                         {"generation", 7},
                         {"createdAt", 1},
                         {"lastActiveAt", 2},
                         {"idleExpiresAt", 3},
                         {"absoluteExpiresAt", 4}}}})},
     "error",
     "invalid_auth_response",
     1},
    {"credential of another form",
     {json_reply(200, {{"version", 1},
                       {"credential", "token"},
                       {"session",
                        {{"user", {{"id", kPeerUserId}}},
                         {"generation", 7},
                         {"createdAt", 1},
                         {"lastActiveAt", 2},
                         {"idleExpiresAt", 3},
                         {"absoluteExpiresAt", 4}}}})},
     "error",
     "invalid_auth_response",
     1},
    {"idle expiry after the absolute one",
     {json_reply(200, {{"version", 1},
                       {"credential", kPeerCredential},
                       {"session",
                        {{"user", {{"id", kPeerUserId}}},
                         {"generation", 7},
                         {"createdAt", 1},
                         {"lastActiveAt", 2},
                         {"idleExpiresAt", 5},
                         {"absoluteExpiresAt", 4}}}})},
     "error",
     "invalid_auth_response",
     1},
};

TEST_P(RedeemTest, EndsTheSignInAsTheBrokerAnswered) {
  const RedeemCase& c = GetParam();
  ScopedLogCapture log;
  Json routes = {{{"method", "POST"}, {"path", "/api/native/redeem"}, {"replies", c.replies}}};
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", {{"routes", routes}}));
  auto state = make_state(clock_);
  ASSERT_TRUE(run_task(runtime_, native_auth_begin_login(state, &shell_, "google")));
  ASSERT_TRUE(wait_until([&] { return !state_events().empty(); }, 30s));
  Json event = state_events()[0];
  EXPECT_EQ(event["status"], c.status);
  if (!c.error.empty()) {
    EXPECT_EQ(event["error"], c.error);
  }
  EXPECT_EQ(requests_to("/api/native/redeem"), c.redeem_requests);
  if (c.status != "signedIn") {
    EXPECT_FALSE(secrets_->stored(kCredentialService, kCredentialAccount));
  } else {
    // The commit starts a preparation: let it end before the runtime does.
    EXPECT_TRUE(wait_until(
        [&] {
          auto config = gate_->account_gate_snapshot();
          return config && config->native_broker;
        },
        30s));
    EXPECT_TRUE(testing::wait_for_preparation_end(log));
  }
}

INSTANTIATE_TEST_SUITE_P(Redeem, RedeemTest, ::testing::ValuesIn(kRedeemCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace sondrel::native_auth
