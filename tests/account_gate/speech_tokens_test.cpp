#include "account_gate/speech_tokens.hpp"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "gate_test_support.hpp"
#include "support/peer_fixture.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::account_gate {
namespace {

using namespace std::chrono_literals;
using gate_testing::backend_config;
using gate_testing::GateHarness;
using gate_testing::native_config;
using gate_testing::recorded_header;
using gate_testing::requests_to;
using Json = nlohmann::json;

// Generous real-time bounds against hangs; the gate's own time runs on the manual clock.
constexpr auto kSpeechTokensDeadline = std::chrono::seconds(20);

bool eventually(const std::function<bool()>& condition) {
  return sondrel::testing::wait_until(condition, kSpeechTokensDeadline);
}

TEST(MintTarget, FollowsTheNativeTarget) {
  AccountGateConfig backend_with_target = backend_config();
  backend_with_target.sondrel_api_url = "https://api.example";
  backend_with_target.sondrel_capability = "cap-9";
  AccountGateConfig native_flag_without_target = native_config("user-1", "");
  native_flag_without_target.access_token = "access-7";
  struct Case {
    const char* name;
    AccountGateConfig config;
    std::string address;
    std::string_view label;
    std::optional<std::string> bearer;
  };
  const std::vector<Case> cases = {
      {"native", native_config(), "https://api.example/v1/dictation/token", "Cloudflare", "cap-1"},
      {"backend", backend_config(), "https://x.supabase.co/functions/v1/mint_elevenlabs_token",
       "Supabase", "access-1"},
      {"backend carrying a native target", backend_with_target,
       "https://api.example/v1/dictation/token", "Cloudflare", "cap-9"},
      {"native flag without a target", native_flag_without_target,
       "/functions/v1/mint_elevenlabs_token", "Supabase", "access-7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mint_target(c.config).address, c.address) << c.name;
    EXPECT_EQ(mint_provider_label(c.config), c.label) << c.name;
    EXPECT_EQ(mint_bearer_token(c.config), c.bearer) << c.name;
  }
}

class SpeechTokenTest : public sondrel::testing::PeerFixture {
 protected:
  Result<MintReply> mint() {
    return sondrel::testing::run_task(
        h.runtime, send_token_mint_request(*h.gate, *h.gate->account_gate_snapshot()));
  }
  std::vector<Json> mints() {
    Json record = recorded_requests();
    std::vector<Json> all = requests_to(record, "/v1/dictation/token");
    for (Json& r : requests_to(record, "/functions/v1/mint_elevenlabs_token")) all.push_back(r);
    return all;
  }
  bool prewarm_done() { return h.gate->prewarm_generation() == 0; }

  GateHarness h;
};

TEST_F(SpeechTokenTest, MintsThroughBothRoutes) {
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::object()));

  h.gate->update_account_gate(native_config("user-1", "cap-1", peer_http_url()));
  Result<MintReply> native = mint();
  ASSERT_TRUE(native) << native.error().message;
  EXPECT_EQ(native->status, 200);
  EXPECT_EQ(native->reply.token, "speech-token-1");
  EXPECT_TRUE(native->reply.expires_at.has_value());

  h.time_zone.set_name(std::nullopt);
  h.gate->update_account_gate(backend_config("user-1", "access-1", peer_http_url() + "/"));
  Result<MintReply> backend = mint();
  ASSERT_TRUE(backend) << backend.error().message;
  EXPECT_EQ(backend->status, 200);
  EXPECT_EQ(backend->reply.token, "speech-token-2");

  Json record = recorded_requests();
  std::vector<Json> to_api = requests_to(record, "/v1/dictation/token");
  std::vector<Json> to_backend = requests_to(record, "/functions/v1/mint_elevenlabs_token");
  ASSERT_EQ(to_api.size(), 1u);
  ASSERT_EQ(to_backend.size(), 1u);
  // The manual clock's wall time is 2025-01-01T00:00:00Z.
  EXPECT_EQ(recorded_header(to_api[0], "Idempotency-Key"), "mint-1735689600000000000");
  EXPECT_EQ(recorded_header(to_api[0], "X-Sondrel-Platform"), "windows");
  EXPECT_EQ(recorded_header(to_api[0], "Authorization"), "Bearer cap-1");
  EXPECT_EQ(to_api[0]["body"], R"({"time_zone":"Europe/Berlin"})");
  EXPECT_EQ(recorded_header(to_backend[0], "apikey"), "anon-1");
  EXPECT_EQ(recorded_header(to_backend[0], "Authorization"), "Bearer access-1");
  EXPECT_EQ(recorded_header(to_backend[0], "Idempotency-Key"), "(none)");
  EXPECT_EQ(to_backend[0]["body"], R"({"time_zone":"UTC"})");
}

TEST_F(SpeechTokenTest, RefusalsAreResultsAndUnreadableRepliesAreErrors) {
  Json replies = Json::array({
      {{"status", 401}, {"body", R"({"reason":"capability_expired","detail":"d"})"}},
      {{"status", 500}, {"body", "{}"}},
      {{"status", 502}, {"headers", {{"Content-Type", "text/html"}}}, {"body", "<html>x</html>"}},
      {{"status", 200}, {"body", R"({"token":"a","token":"b"})"}},
  });
  ASSERT_NO_FATAL_FAILURE(
      start_peer("api", {{"routes", {{{"path", "/v1/dictation/token"}, {"replies", replies}}}}}));
  h.gate->update_account_gate(native_config("user-1", "cap-1", peer_http_url()));

  Result<MintReply> refused = mint();
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(mint_refusal_text(refused->status, refused->reply), "capability_expired");
  Result<MintReply> bare = mint();
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(mint_refusal_text(bare->status, bare->reply), "http_500");
  Result<MintReply> html = mint();
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message, read_mint_token_response("<html>x</html>").error().message);
  Result<MintReply> repeated = mint();
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().message, "duplicate field `token` at line 1 column 20");
}

TEST_F(SpeechTokenTest, TwoConcurrentPrewarmsMintOnce) {
  // The mint takes a while, so that both requests for a prewarm arrive while it is in flight.
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::parse(R"({"routes": [
    {"path": "/v1/dictation/token",
     "replies": [{"body": "{\"token\":\"warm-1\"}", "delay_ms": 300},
                 {"body": "{\"token\":\"warm-2\"}"}]}]})")));
  h.gate->update_account_gate(native_config("user-1", "cap-1", peer_http_url()));
  uint64_t generation = h.gate->account_gate_snapshot()->generation;

  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&] {
      start.wait();
      schedule_token_prewarm(*h.gate, h.shell);
    });
  }
  go.set_value();
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(h.gate->prewarm_generation(), generation);
  ASSERT_TRUE(eventually([&] { return prewarm_done(); }));
  EXPECT_EQ(mints().size(), 1u);
  EXPECT_EQ(h.gate->gate_app_handle(), &h.shell);

  // A fresh token in the slot is enough: another prewarm mints nothing.
  schedule_token_prewarm(*h.gate, h.shell);
  ASSERT_TRUE(eventually([&] { return prewarm_done(); }));
  EXPECT_EQ(mints().size(), 1u);

  // Once a dictation took it, the next prewarm mints again.
  Result<PrewarmHit> taken = h.gate->take_prewarmed_token(*h.gate->account_gate_snapshot());
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(taken->token, "warm-1");
  schedule_token_prewarm(*h.gate, h.shell);
  ASSERT_TRUE(eventually([&] { return prewarm_done(); }));
  EXPECT_EQ(mints().size(), 2u);
  taken = h.gate->take_prewarmed_token(*h.gate->account_gate_snapshot());
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(taken->token, "warm-2");
}

TEST_F(SpeechTokenTest, PrewarmOutcomesAreLogged) {
  Json replies = Json::array({
      {{"body", R"({"token":"t1","expires_at":"2025-01-01T00:10:00Z"})"}},
      {{"status", 403}, {"body", R"({"detail":"account_forbidden"})"}},
      {{"status", 418}, {"body", "{}"}},
      {{"body", R"({"token":""})"}},
      {{"status", 502}, {"body", "<html></html>"}},
      {{"body", R"({"token":"late"})"}, {"delay_ms", 60000}},
  });
  ASSERT_NO_FATAL_FAILURE(
      start_peer("api", {{"routes", {{{"path", "/v1/dictation/token"}, {"replies", replies}}}}}));
  h.gate->update_account_gate(native_config("user-1", "cap-1", peer_http_url()));
  ScopedLogCapture capture;

  struct Case {
    int stream;
    std::string line;
  };
  const std::vector<Case> cases = {
      {1, "[Prewarm] refill succeeded elapsed_ms=0"},
      {2, "[Prewarm] refill failed reason=account_forbidden"},
      {2, "[Prewarm] refill failed reason=http_418"},
      {2, "[Prewarm] refill failed reason=no_token"},
      {2, "[Prewarm] refill failed reason=request_failed"},
      {2, "[Prewarm] refill failed reason=timeout"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    capture.clear();
    schedule_token_prewarm(*h.gate, h.shell);
    if (i + 1 == cases.size()) {
      // The last mint hangs: the 30 s limit on the gate's clock ends it.
      ASSERT_TRUE(h.clock.wait_for_sleepers(1));
      h.clock.advance(29999ms);
      EXPECT_FALSE(prewarm_done());
      h.clock.advance(1ms);
    }
    ASSERT_TRUE(eventually([&] { return prewarm_done(); })) << cases[i].line;
    std::vector<ScopedLogCapture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << cases[i].line;
    EXPECT_EQ(lines[0].stream, cases[i].stream);
    EXPECT_EQ(capture.texts()[0], cases[i].line);
    if (i == 0) {
      Result<PrewarmHit> taken = h.gate->take_prewarmed_token(*h.gate->account_gate_snapshot());
      ASSERT_TRUE(taken) << taken.error().message;
      EXPECT_EQ(taken->token, "t1");
    } else {
      Result<PrewarmHit> taken = h.gate->take_prewarmed_token(*h.gate->account_gate_snapshot());
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error().message, "empty") << cases[i].line;
    }
  }
}

TEST_F(SpeechTokenTest, AnUpdatePrewarmsOnlyWithinHalfAnHourOfADictation) {
  // The mint hangs, so a prewarm that started is still running when the update returns.
  ASSERT_NO_FATAL_FAILURE(start_peer("api", Json::parse(R"({"routes": [
    {"path": "/v1/dictation/token", "replies": [{"body": "{}", "delay_ms": 60000}]}]})")));
  struct Case {
    const char* name;
    bool remember_handle;
    std::optional<std::chrono::seconds> dictated_ago;
    bool prewarms;
  };
  const std::vector<Case> cases = {
      {"dictated 1799 s ago", true, 1799s, true},  {"dictated just now", true, 0s, true},
      {"dictated 1800 s ago", true, 1800s, false}, {"never dictated", true, std::nullopt, false},
      {"no application handle", false, 0s, false},
  };
  for (const Case& c : cases) {
    GateHarness g;
    if (c.remember_handle) g.gate->remember_gate_app_handle(g.shell);
    if (c.dictated_ago) {
      g.gate->note_dictation_gate_use();
      g.clock.advance(*c.dictated_ago);
    }
    g.gate->update_account_gate(native_config("user-1", "cap-1", peer_http_url()));
    uint64_t generation = g.gate->account_gate_snapshot()->generation;
    EXPECT_EQ(g.gate->prewarm_generation(), c.prewarms ? generation : 0) << c.name;
    if (c.prewarms) {
      ASSERT_TRUE(g.clock.wait_for_sleepers(1)) << c.name;
      g.clock.advance(kPrewarmMintLimit);
      ASSERT_TRUE(eventually([&] { return g.gate->prewarm_generation() == 0; })) << c.name;
    }
  }
}

class TokenRefreshTest : public ::testing::Test {
 protected:
  std::future<std::optional<std::string>> refresh(std::string previous, Clock::Duration limit) {
    return h.runtime.spawn_future(
        request_access_token_refresh(*h.gate, h.shell, std::move(previous), limit));
  }
  static bool ready(std::future<std::optional<std::string>>& f) {
    return f.wait_for(0s) == std::future_status::ready;
  }

  GateHarness h;
  ScopedLogCapture capture;
};

TEST_F(TokenRefreshTest, WaitsUntilTheCredentialChanges) {
  h.gate->update_account_gate(backend_config("user-1", "access-1"));
  auto waiting = refresh("access-1", 6s);
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  EXPECT_EQ(h.payloads("account-token-refresh-requested"), (std::vector<std::string>{"{}"}));
  EXPECT_EQ(h.native_prepares.load(), 0);

  // An update that leaves the credential as it was wakes the waiter, which waits again.
  h.gate->update_account_gate(backend_config("user-1", "access-1"));
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  EXPECT_FALSE(ready(waiting));

  h.clock.advance(2500ms);
  h.gate->update_account_gate(backend_config("user-1", "access-2"));
  ASSERT_EQ(waiting.wait_for(kSpeechTokensDeadline), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "access-2");
  EXPECT_EQ(
      capture.texts(),
      (std::vector<std::string>{
          "[AccountGate] config updated mint_target=supabase api_url=(none) capability=absent",
          "[AccountGate] access token refresh requested",
          "[AccountGate] config updated mint_target=supabase api_url=(none) capability=absent",
          "[AccountGate] config updated mint_target=supabase api_url=(none) capability=absent",
          "[AccountGate] access token refresh succeeded elapsed_ms=2500"}));
}

TEST_F(TokenRefreshTest, TimesOutAtTheLimitCountedFromTheStart) {
  h.gate->update_account_gate(backend_config("user-1", "access-1"));
  auto waiting = refresh("access-1", 6s);
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  h.clock.advance(4s);
  // A wake-up with nothing new does not start the wait over.
  h.gate->update_account_gate(backend_config("user-1", "access-1"));
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  h.clock.advance(1999ms);
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  EXPECT_FALSE(ready(waiting));
  h.clock.advance(1ms);
  ASSERT_EQ(waiting.wait_for(kSpeechTokensDeadline), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_EQ(capture.texts().back(), "[AccountGate] access token refresh timed out elapsed_ms=6000");
}

TEST_F(TokenRefreshTest, AZeroLimitAsksAndGivesUpAtOnce) {
  auto waiting = refresh("", 0s);
  ASSERT_EQ(waiting.wait_for(kSpeechTokensDeadline), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_EQ(h.payloads("account-token-refresh-requested"), (std::vector<std::string>{"{}"}));
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                 "[AccountGate] access token refresh requested",
                                 "[AccountGate] access token refresh timed out elapsed_ms=0"}));
}

TEST_F(TokenRefreshTest, NativeModeAsksTheNativeSignInAndWaitsForANewCapability) {
  h.gate->update_account_gate(native_config("user-1", "cap-1"));
  auto waiting = refresh("cap-1", 6s);
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  EXPECT_EQ(h.native_prepares.load(), 1);
  EXPECT_EQ(h.forced_native_prepares.load(), 1) << "the refused capability must not be reused";
  EXPECT_TRUE(h.payloads("account-token-refresh-requested").empty());
  // A new access token is not what a native-mode mint carries.
  AccountGateConfig new_access = native_config("user-1", "cap-1");
  new_access.access_token = "access-2";
  h.gate->update_account_gate(new_access);
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  EXPECT_FALSE(ready(waiting));
  h.gate->update_account_gate(native_config("user-1", "cap-2"));
  ASSERT_EQ(waiting.wait_for(kSpeechTokensDeadline), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "cap-2");
}

}  // namespace
}  // namespace sondrel::account_gate
