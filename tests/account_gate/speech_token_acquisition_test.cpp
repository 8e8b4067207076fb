#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account_gate/speech_tokens.hpp"
#include "base/log.hpp"
#include "dictation_timing/timing_table.hpp"
#include "gate_test_support.hpp"
#include "support/peer_fixture.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::account_gate {
namespace {

using namespace std::chrono_literals;
using gate_testing::GateHarness;
using gate_testing::native_config;
using gate_testing::recorded_header;
using gate_testing::requests_to;
using Json = nlohmann::json;

constexpr auto kSpeechTokenAcquisitionDeadline =
    std::chrono::seconds(20);  // real time, against hangs only
constexpr uint64_t kSession = 3;

std::string gate_message(std::string_view reason, std::string_view message) {
  return nlohmann::ordered_json{{"reason", reason}, {"message", message}}.dump();
}
std::string mint_failed(const std::string& reason) {
  return gate_message("token_mint_failed",
                      "Could not mint an ElevenLabs token with your Sondrel account: " + reason);
}

class SpeechTokenAcquisitionTest : public sondrel::testing::PeerFixture {
 protected:
  void SetUp() override {
    timing.start_dictation_timing(kSession, [](std::string) {});
  }
  // A gate update after a dictation's use prewarms in the background, with a time-out that
  // sleeps on the manual clock; it must end while the peer and the runtime are still there.
  void TearDown() override {
    eventually([this] { return h.gate->prewarm_generation() == 0; });
    PeerFixture::TearDown();
  }

  void start(const Json& replies, Json capabilities = Json::array({"cap-1"})) {
    Json script = {{"capabilities", capabilities}};
    if (!replies.empty()) {
      script["routes"] = {{{"path", "/v1/dictation/token"}, {"replies", replies}}};
    }
    ASSERT_NO_FATAL_FAILURE(start_peer("api", script));
  }
  void sign_in(std::optional<int64_t> expires_at = std::nullopt, std::string capability = "cap-1") {
    AccountGateConfig config = native_config("user-1", std::move(capability), peer_http_url());
    config.expires_at = expires_at;
    h.gate->update_account_gate(config);
  }
  std::future<Result<std::string>> acquire() {
    return h.runtime.spawn_future(acquire_speech_token(*h.gate, h.shell, timing));
  }
  Result<std::string> acquire_now() {
    return sondrel::testing::run_task(h.runtime, acquire_speech_token(*h.gate, h.shell, timing));
  }
  std::vector<Json> mints() { return requests_to(recorded_requests(), "/v1/dictation/token"); }
  bool eventually(const std::function<bool()>& condition) {
    return sondrel::testing::wait_until(condition, kSpeechTokenAcquisitionDeadline);
  }
  std::string summary() {
    std::string line;
    timing.finish_dictation_timing(kSession, [&](std::string l) { line = std::move(l); });
    return line;
  }
  int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(h.clock.system_now().time_since_epoch())
        .count();
  }

  GateHarness h;
  dictation_timing::TimingTable timing{h.clock};
};

TEST_F(SpeechTokenAcquisitionTest, SignedOutSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(start(Json::array()));
  Result<std::string> token = acquire_now();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, "signed_out");
  EXPECT_EQ(
      h.payloads("account-gate-message"),
      std::vector<std::string>{gate_message("signed_out", "Sign in to Sondrel before dictating.")});
  EXPECT_TRUE(mints().empty());
  // A signed-out attempt is no use of the gate: signing in afterwards prewarms nothing.
  sign_in();
  EXPECT_EQ(h.gate->prewarm_generation(), 0u);
}

TEST_F(SpeechTokenAcquisitionTest, PrewarmedTokenIsUsedWithoutAMint) {
  ASSERT_NO_FATAL_FAILURE(start(Json::array()));
  sign_in();
  MintElevenLabsTokenResponse reply;
  reply.token = "warm-token";
  h.gate->store_prewarmed_token(*h.gate->account_gate_snapshot(), reply);
  h.clock.advance(1500ms);
  Result<std::string> token = acquire_now();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "warm-token");
  EXPECT_TRUE(mints().empty());
  std::string line = summary();
  EXPECT_NE(line.find("prewarm=hit prewarm_age_ms=1500"), std::string::npos) << line;
  EXPECT_EQ(line.find("token_request_start"), std::string::npos) << line;
}

TEST_F(SpeechTokenAcquisitionTest, MintRepliesBecomeTheTokenOrOneErrorText) {
  struct Case {
    Json reply;
    std::string expected;  // the token, or the error text
    bool ok;
    std::optional<std::string> gate_message;
  };
  const std::vector<Case> cases = {
      {{{"body", R"({"token":"fresh"})"}}, "fresh", true, std::nullopt},
      {{{"status", 500}, {"body", "{}"}}, "mint_failed_500", false, mint_failed("mint_failed_500")},
      {{{"status", 400}, {"body", R"({"error":"e1","reason":"r1"})"}},
       "r1",
       false,
       mint_failed("r1")},
      {{{"status", 400}, {"body", R"({"error":{"code":"c1"},"detail":"d1"})"}},
       "c1",
       false,
       mint_failed("c1")},
      {{{"status", 429}, {"body", R"({"detail":"d2"})"}}, "d2", false, mint_failed("d2")},
      {{{"body", R"({"token":""})"}},
       "mint_elevenlabs_token returned no token",
       false,
       std::nullopt},
  };
  Json replies = Json::array();
  for (const Case& c : cases) replies.push_back(c.reply);
  ASSERT_NO_FATAL_FAILURE(start(replies));
  sign_in();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    h.shell.clear_emitted();
    Result<std::string> token = acquire_now();
    ASSERT_EQ(token.has_value(), c.ok);
    EXPECT_EQ(token ? *token : token.error().message, c.expected);
    std::vector<std::string> messages = h.payloads("account-gate-message");
    EXPECT_EQ(messages, c.gate_message ? std::vector<std::string>{*c.gate_message}
                                       : std::vector<std::string>{});
  }
  std::string line = summary();
  EXPECT_NE(line.find("prewarm=miss prewarm_miss_reason=empty"), std::string::npos) << line;
  EXPECT_NE(line.find("mint_target=cloudflare"), std::string::npos) << line;
  EXPECT_NE(line.find("token_mint_attempts=1"), std::string::npos) << line;
}

TEST_F(SpeechTokenAcquisitionTest, APrewarmMissIsRecordedWithItsReasonBeforeTheMint) {
  ASSERT_NO_FATAL_FAILURE(start(Json::array({{{"body", R"({"token":"cold"})"}}})));
  sign_in();
  struct Case {
    std::string reason;
    bool store_token;
    std::chrono::seconds age;  // how long the stored token waited
  };
  // A stored token lives 900 s and is handed out only with more than 45 s left.
  const std::vector<Case> cases = {{"empty", false, 0s}, {"expired", true, 855s}};
  uint64_t id = kSession;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    timing.start_dictation_timing(++id, [](std::string) {});
    if (c.store_token) {
      MintElevenLabsTokenResponse reply;
      reply.token = "stale-token";
      h.gate->store_prewarmed_token(*h.gate->account_gate_snapshot(), reply);
    }
    h.clock.advance(c.age);
    ScopedLogCapture log;
    Result<std::string> token = acquire_now();
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(*token, "cold");
    const std::vector<std::string> lines = log.texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[Prewarm] miss reason=" + c.reason),
              lines.end());
    std::string line;
    timing.finish_dictation_timing(id, [&](std::string l) { line = std::move(l); });
    EXPECT_NE(line.find("prewarm=miss prewarm_miss_reason=" + c.reason), std::string::npos) << line;
    for (const char* mark : {"prewarm_miss", "token_request_start", "token_request_complete"}) {
      EXPECT_NE(line.find(mark), std::string::npos) << mark << " in " << line;
    }
    EXPECT_EQ(line.find("prewarm_hit"), std::string::npos) << line;
    EXPECT_EQ(line.find("capability_refresh_start"), std::string::npos) << line;
    // The gate use wakes a background prewarm on the next update; let none be left running.
    ASSERT_TRUE(eventually([&] { return h.gate->prewarm_generation() == 0; }));
  }
}

// A credential that expires within a minute is refreshed before the mint.
class EarlyRefreshTest : public SpeechTokenAcquisitionTest {
 protected:
  // Starts an acquisition with 30 s of credential left and answers the refresh with `answer`.
  Result<std::string> acquire_with_refresh_answer(const AccountGateConfig& answer) {
    sign_in(unix_now() + 30);
    std::future<Result<std::string>> token = acquire();
    EXPECT_TRUE(eventually([&] { return h.forced_native_prepares.load() == 1; }));
    EXPECT_TRUE(mints().empty()) << "the refresh comes first";
    h.gate->update_account_gate(answer);
    if (token.wait_for(kSpeechTokenAcquisitionDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "the acquisition did not end";
      return make_error("hung");
    }
    return token.get();
  }
  AccountGateConfig renewed(std::string user, std::string capability) {
    AccountGateConfig config =
        native_config(std::move(user), std::move(capability), peer_http_url());
    config.expires_at = unix_now() + 3600;
    return config;
  }
};

TEST_F(EarlyRefreshTest, TheMintCarriesTheNewCapability) {
  ASSERT_NO_FATAL_FAILURE(
      start(Json::array({{{"body", R"({"token":"fresh"})"}}}), Json::array({"cap-2"})));
  Result<std::string> got = acquire_with_refresh_answer(renewed("user-1", "cap-2"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "fresh");
  std::vector<Json> sent = mints();  // the acquisition's, and perhaps the update's prewarm
  ASSERT_GE(sent.size(), 1u);
  for (const Json& r : sent) EXPECT_EQ(recorded_header(r, "Authorization"), "Bearer cap-2");
  std::string line = summary();
  for (const char* expected :
       {"capability_refresh_start", "capability_refresh_complete", "capability_refreshed=true",
        "mint_target=cloudflare", "token_mint_attempts=1"}) {
    EXPECT_NE(line.find(expected), std::string::npos) << expected << " in " << line;
  }
}

TEST_F(EarlyRefreshTest, A403AfterARefreshThatBroughtANewCapabilityIsNotRetried) {
  ASSERT_NO_FATAL_FAILURE(
      start(Json::array({{{"status", 403}, {"body", R"({"reason":"denied"})"}}}),
            Json::array({"cap-2"})));
  Result<std::string> got = acquire_with_refresh_answer(renewed("user-1", "cap-2"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "denied");
  EXPECT_EQ(h.forced_native_prepares.load(), 1) << "no second refresh";
  EXPECT_NE(summary().find("token_mint_attempts=1"), std::string::npos);
}

TEST_F(EarlyRefreshTest, ARefreshIntoAnotherAccountIsSessionChanged) {
  ASSERT_NO_FATAL_FAILURE(start(Json::array({{{"body", R"({"token":"theirs"})"}}})));
  Result<std::string> got = acquire_with_refresh_answer(renewed("user-2", "cap-2"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "session_changed");
  EXPECT_NE(summary().find("capability_refresh_start"), std::string::npos);
  for (const Json& r : mints()) {
    EXPECT_NE(recorded_header(r, "Authorization"), "Bearer cap-1") << "nothing minted for user-1";
  }
}

TEST_F(SpeechTokenAcquisitionTest, A401IsRetriedOnceWithTheNewBearer) {
  Json replies = Json::array(
      {{{"status", 401}, {"body", R"({"reason":"stale"})"}}, {{"body", R"({"token":"second"})"}}});
  ASSERT_NO_FATAL_FAILURE(start(replies, Json::array({"cap-1", "cap-2"})));
  sign_in();
  std::future<Result<std::string>> token = acquire();
  ASSERT_TRUE(eventually([&] { return h.forced_native_prepares.load() == 1; }));
  sign_in(std::nullopt, "cap-2");  // the sign-in's answer: same session, a new capability
  ASSERT_EQ(token.wait_for(kSpeechTokenAcquisitionDeadline), std::future_status::ready);
  Result<std::string> got = token.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "second");
  // The gate update also prewarms a token for the next dictation, with the new capability.
  std::vector<Json> sent = mints();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(recorded_header(sent[0], "Authorization"), "Bearer cap-1");
  for (size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(recorded_header(sent[i], "Authorization"), "Bearer cap-2");
  }
  std::string line = summary();
  EXPECT_NE(line.find("token_mint_attempts=2"), std::string::npos) << line;
}

TEST_F(SpeechTokenAcquisitionTest, ASecond401IsFinal) {
  Json replies = Json::array({{{"status", 401}, {"body", R"({"reason":"stale"})"}},
                              {{"status", 403}, {"body", R"({"reason":"still_stale"})"}}});
  ASSERT_NO_FATAL_FAILURE(start(replies, Json::array({"cap-1", "cap-2"})));
  sign_in();
  std::future<Result<std::string>> token = acquire();
  ASSERT_TRUE(eventually([&] { return h.forced_native_prepares.load() == 1; }));
  sign_in(std::nullopt, "cap-2");
  ASSERT_EQ(token.wait_for(kSpeechTokenAcquisitionDeadline), std::future_status::ready);
  Result<std::string> got = token.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "still_stale");
  EXPECT_EQ(h.forced_native_prepares.load(), 1) << "no second refresh";
  EXPECT_NE(summary().find("token_mint_attempts=2"), std::string::npos);
}

TEST_F(SpeechTokenAcquisitionTest, A401StandsWhenTheRefreshBringsNothingWithinSixSeconds) {
  ASSERT_NO_FATAL_FAILURE(
      start(Json::array({{{"status", 401}, {"body", R"({"reason":"stale"})"}}})));
  sign_in();
  std::future<Result<std::string>> token = acquire();
  ASSERT_TRUE(eventually([&] { return h.forced_native_prepares.load() == 1; }));
  ASSERT_TRUE(eventually([&] {
    h.clock.advance(1s);  // the refresh wait ends after 6 s on the gate's clock
    return token.wait_for(10ms) == std::future_status::ready;
  }));
  Result<std::string> got = token.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "stale");
  EXPECT_EQ(mints().size(), 1u);
}

TEST_F(SpeechTokenAcquisitionTest, A401StandsWhenTheRefreshBringsTheSameBearer) {
  ASSERT_NO_FATAL_FAILURE(
      start(Json::array({{{"status", 401}, {"body", R"({"reason":"stale"})"}}})));
  sign_in();
  std::future<Result<std::string>> token = acquire();
  ASSERT_TRUE(eventually([&] { return h.forced_native_prepares.load() == 1; }));
  sign_in();  // the sign-in answers with the capability that was refused
  ASSERT_TRUE(eventually([&] {
    h.clock.advance(1s);
    return token.wait_for(10ms) == std::future_status::ready;
  }));
  Result<std::string> got = token.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "stale");
  EXPECT_NE(summary().find("token_mint_attempts=1"), std::string::npos);
}

TEST_F(SpeechTokenAcquisitionTest, MintTimesOutAfterThirtySeconds) {
  ASSERT_NO_FATAL_FAILURE(
      start(Json::array({{{"body", R"({"token":"slow"})"}, {"delay_ms", 60000}}})));
  sign_in();
  std::future<Result<std::string>> token = acquire();
  ASSERT_TRUE(eventually([&] { return mints().size() == 1; }));
  h.clock.advance(29s);
  EXPECT_EQ(token.wait_for(200ms), std::future_status::timeout) << "still within 30 s";
  h.clock.advance(1s);
  ASSERT_EQ(token.wait_for(kSpeechTokenAcquisitionDeadline), std::future_status::ready);
  Result<std::string> got = token.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "timeout");
  EXPECT_EQ(h.payloads("account-gate-message"), std::vector<std::string>{mint_failed("timeout")});
}

TEST_F(SpeechTokenAcquisitionTest, ExpiredNativeCapabilityIsNotMinted) {
  ASSERT_NO_FATAL_FAILURE(start(Json::array()));
  sign_in(unix_now() - 10);
  std::future<Result<std::string>> token = acquire();
  ASSERT_TRUE(eventually([&] { return h.forced_native_prepares.load() == 1; }))
      << "an early refresh is asked for first";
  ASSERT_TRUE(eventually([&] {
    h.clock.advance(1s);
    return token.wait_for(10ms) == std::future_status::ready;
  }));
  Result<std::string> got = token.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "capability_expired");
  EXPECT_TRUE(mints().empty());
  EXPECT_EQ(h.payloads("account-gate-message"),
            std::vector<std::string>{mint_failed("capability_expired")});
  std::string line = summary();
  EXPECT_NE(line.find("capability_refreshed=false mint_skipped=capability_expired"),
            std::string::npos)
      << line;
}

TEST_F(SpeechTokenAcquisitionTest, NoEarlyRefreshWithMoreThanAMinuteLeft) {
  ASSERT_NO_FATAL_FAILURE(start(Json::array()));
  sign_in(unix_now() + 60);
  Result<std::string> got = acquire_now();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(h.native_prepares.load(), 0);
  EXPECT_EQ(summary().find("capability_refresh_start"), std::string::npos);
}

TEST_F(SpeechTokenAcquisitionTest, SignOutDuringTheMintDiscardsTheAnswer) {
  ASSERT_NO_FATAL_FAILURE(
      start(Json::array({{{"body", R"({"token":"orphan"})"}, {"delay_ms", 500}}})));
  sign_in();
  std::future<Result<std::string>> token = acquire();
  ASSERT_TRUE(eventually([&] { return mints().size() == 1; }));
  h.gate->clear_account_gate();
  ASSERT_EQ(token.wait_for(kSpeechTokenAcquisitionDeadline), std::future_status::ready);
  Result<std::string> got = token.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "session_changed");
}

}  // namespace
}  // namespace sondrel::account_gate
