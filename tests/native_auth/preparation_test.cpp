#include "native_auth/preparation.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "account_gate/rfc3339.hpp"
#include "base/log.hpp"
#include "native_auth/broker_client.hpp"
#include "native_auth/capability.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "support/peer_fixture.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::native_auth {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::run_task;
using sondrel::testing::wait_until;

const std::string kCredential = "snd1.peer.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
const std::string kPreparedUserId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class PreparationTest : public sondrel::testing::PeerFixture {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "sondrel-prepare-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    data_ = pattern;
    secrets_ = std::make_shared<platform::fake::FakeSecretStore>();
    gate_ = account_gate::AccountGate::create(runtime_, clock_);
  }
  void TearDown() override {
    PeerFixture::TearDown();
    std::filesystem::remove_all(data_);
  }

  std::shared_ptr<NativeAuthState> make_state(bool with_credential = true) {
    if (with_credential)
      (void)secrets_->write_secret(kCredentialService, kCredentialAccount, kCredential);
    std::string broker = peer_port() ? peer_http_url() : "http://127.0.0.1:9";
    return create_native_auth_state(
        {.runtime = &runtime_,
         .clock = &clock_,
         .gate = gate_,
         .credentials = std::make_shared<CredentialStore>(secrets_),
         .data_dir = [dir = data_]() -> Result<std::filesystem::path> { return dir; },
         .broker_url = [broker] { return broker; },
         .api_url = [] { return std::string("http://127.0.0.1:8443"); },
         .offline_account_changed = {},
         .clear_session_caches = {},
         .recent_clear = {}});
  }

  size_t requests_to(const std::string& path) {
    nlohmann::json recorded = recorded_requests();  // the loop must not run over a temporary
    size_t n = 0;
    for (const auto& r : recorded["requests"]) n += r["target"] == path;
    return n;
  }

  Runtime runtime_;
  RealClock clock_;
  std::filesystem::path data_;
  std::shared_ptr<platform::fake::FakeSecretStore> secrets_;
  std::shared_ptr<account_gate::AccountGate> gate_;
};

TEST_F(PreparationTest, PrepareFromAStoredCredentialInstallsTheNativeConfiguration) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", {{"credential", kCredential}}));
  auto state = make_state();
  Result<void> prepared = run_task(runtime_, prepare_dictation(state, nullptr, 0));
  ASSERT_TRUE(prepared) << prepared.error().message;
  std::optional<account_gate::AccountGateConfig> config = gate_->account_gate_snapshot();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->native_broker);
  EXPECT_EQ(config->user_id, kPreparedUserId);
  EXPECT_EQ(config->sondrel_api_url, "http://127.0.0.1:8443");
  EXPECT_EQ(config->sondrel_capability, state->cache.capability->capability.capability);
  std::optional<Clock::SystemTime> expiry =
      account_gate::parse_rfc3339(state->cache.capability->capability.expires_at);
  ASSERT_TRUE(expiry);
  EXPECT_EQ(config->expires_at,
            std::chrono::floor<std::chrono::seconds>(expiry->time_since_epoch()).count());
  EXPECT_FALSE(config->supabase_url || config->anon_key || config->access_token);
  EXPECT_EQ(requests_to("/api/session"), 1u);
  EXPECT_EQ(requests_to("/api/capability"), 1u);
  EXPECT_EQ(state->refresh_generation.load(), 1u);
}

TEST_F(PreparationTest, TwoConcurrentPreparesMakeOneCapabilityRequest) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", {{"credential", kCredential}}));
  auto state = make_state();
  auto first = runtime_.spawn_future(prepare_dictation(state, nullptr, 0));
  auto second = runtime_.spawn_future(prepare_dictation(state, nullptr, 0));
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(requests_to("/api/capability"), 1u);
}

TEST_F(PreparationTest, ACancelDuringTheCapabilityRequestCachesNothing) {
  nlohmann::json slow = {{"method", "POST"},
                         {"path", "/api/capability"},
                         {"replies",
                          {{{"status", 500},
                            {"delay_ms", 1500},
                            {"headers", {{"Content-Type", "application/json"}}},
                            {"body", "{}"}}}}};
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", {{"credential", kCredential}, {"routes", {slow}}}));
  auto state = make_state();
  auto running = runtime_.spawn_future(prepare_dictation(state, nullptr, 0));
  ASSERT_TRUE(wait_until([&] { return requests_to("/api/capability") == 1; }, 30s));
  ++state->auth_generation;  // a sign-out
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  Result<void> outcome = running.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "login_cancelled");
  EXPECT_FALSE(state->cache.capability);
  EXPECT_FALSE(state->cache.session);
  EXPECT_FALSE(gate_->account_gate_snapshot());
}

TEST_F(PreparationTest, ACredentialMissingIsReauthRequiredWithoutARequest) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", {{"credential", kCredential}}));
  auto state = make_state(false);
  Result<void> outcome = run_task(runtime_, prepare_dictation(state, nullptr, 0));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "reauth_required");
  EXPECT_EQ(recorded_requests()["requests"].size(), 0u);
}

// The bootstrap only fetches: it answers the capability and leaves the gate, the refresh timer and
// the request log alone; the preparation command installs the configuration and logs its line.
TEST_F(PreparationTest, TheBootstrapFetchesAndThePrepareCommandInstalls) {
  ASSERT_NO_FATAL_FAILURE(start_peer("broker", {{"credential", kCredential}}));
  auto state = make_state();
  ScopedLogCapture capture;
  auto logged_preparations = [&] {
    std::vector<std::string> lines;
    for (const std::string& t : capture.texts()) {
      if (t.find("operation=prepare_dictation") != std::string::npos)
        lines.push_back(t.substr(0, t.find(" ms=")));
    }
    return lines;
  };
  Result<Capability> fetched = run_task(runtime_, native_auth_capability_bootstrap(state));
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(fetched->version, 1);
  EXPECT_EQ(*fetched, state->cache.capability->capability);
  EXPECT_FALSE(gate_->account_gate_snapshot());
  EXPECT_EQ(state->refresh_generation.load(), 0u);
  EXPECT_TRUE(logged_preparations().empty());

  Result<void> prepared = run_task(runtime_, native_auth_prepare_dictation(state, nullptr));
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_TRUE(gate_->account_gate_snapshot());
  EXPECT_EQ(state->refresh_generation.load(), 1u);
  EXPECT_EQ(
      logged_preparations(),
      (std::vector<std::string>{"[native-auth] operation=prepare_dictation status=- code=ok"}));
  EXPECT_EQ(requests_to("/api/capability"), 1u) << "the fresh capability is reused";
}

TEST(ClientLogText, KeepsOnlySafeStagesAndCodes) {
  struct Case {
    std::string stage, code, text;
  };
  const std::vector<Case> cases = {
      {"prepare", "ok", "stage=prepare code=ok ms=12"},
      {"a_B_9", std::string(48, 'c'), "stage=a_B_9 code=" + std::string(48, 'c') + " ms=12"},
      {"", std::string(49, 'c'), "stage=other code=other ms=12"},
      {"two words", "x=y", "stage=other code=other ms=12"},
      {"stage\n[native-auth] forged", "caf\xc3\xa9", "stage=other code=other ms=12"},
  };
  for (const Case& c : cases) EXPECT_EQ(client_log_text(c.stage, c.code, 12), c.text) << c.stage;
}

TEST(CapabilityRefreshTimer, OnlyTheLatestTimerActs) {
  // The preparation makes a device id: in a folder of the test's own, not in the shared temp one.
  std::string pattern = (std::filesystem::temp_directory_path() / "sondrel-timer-XXXXXX");
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path data = pattern;
  Runtime runtime;
  ManualClock clock(std::chrono::system_clock::now());
  auto gate = account_gate::AccountGate::create(runtime, clock);
  auto secrets = std::make_shared<platform::fake::FakeSecretStore>();
  auto state =
      create_native_auth_state({.runtime = &runtime,
                                .clock = &clock,
                                .gate = gate,
                                .credentials = std::make_shared<CredentialStore>(secrets),
                                .data_dir = [data] { return Result<std::filesystem::path>(data); },
                                .broker_url = [] { return std::string("http://127.0.0.1:9"); },
                                .api_url = [] { return std::string(); },
                                .offline_account_changed = {},
                                .clear_session_caches = {},
                                .recent_clear = {}});
  ScopedLogCapture capture;
  Capability capability;
  capability.refresh_after = "2000-01-01T00:00:00Z";  // long past: the shortest delay applies
  schedule_capability_refresh(state, nullptr, 0, capability);
  schedule_capability_refresh(state, nullptr, 0, capability);
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(59s);
  EXPECT_EQ(clock.sleeper_count(), 2u) << "a timer woke before its 60 s";
  auto preparations = [&] {
    size_t n = 0;
    for (const std::string& t : capture.texts())
      n += t.find("operation=prepare_dictation") != std::string::npos;
    return n;
  };
  clock.advance(1s);
  // No credential is stored, so the one preparation ends at once with reauth_required.
  ASSERT_TRUE(wait_until([&] { return preparations() >= 1; }, 30s));
  // Timers and preparations hold the state while they run: once only the test holds it, every
  // preparation a timer started has logged its line.
  ASSERT_TRUE(wait_until([&] { return state.use_count() == 1; }, 30s));
  EXPECT_EQ(preparations(), 1u);
  runtime.stop();
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace sondrel::native_auth
