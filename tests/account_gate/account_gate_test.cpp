#include "account_gate/account_gate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "gate_test_support.hpp"

namespace sondrel::account_gate {
namespace {

using namespace std::chrono_literals;
using gate_testing::backend_config;
using gate_testing::GateHarness;
using gate_testing::native_config;

TEST(AccountGateGeneration, KeptForTheSameUserAndModeRaisedOtherwise) {
  GateHarness h;
  AccountGate& gate = *h.gate;
  AccountGateConfig other_capability = native_config("user-1", "cap-2");
  struct Step {
    const char* name;
    std::function<void()> act;
    std::optional<uint64_t> generation;  // of the snapshot afterwards; none: no snapshot
  };
  const std::vector<Step> steps = {
      {"first complete update", [&] { gate.update_account_gate(native_config()); }, 1},
      {"the same again", [&] { gate.update_account_gate(native_config()); }, 1},
      {"a refreshed capability", [&] { gate.update_account_gate(other_capability); }, 1},
      {"another user", [&] { gate.update_account_gate(native_config("user-2")); }, 2},
      {"another mode", [&] { gate.update_account_gate(backend_config("user-2")); }, 3},
      {"a refreshed access token",
       [&] { gate.update_account_gate(backend_config("user-2", "access-2")); }, 3},
      {"clear", [&] { gate.clear_account_gate(); }, std::nullopt},
      {"same user and mode after a clear",
       [&] { gate.update_account_gate(backend_config("user-2", "access-2")); }, 5},
      {"clear", [&] { gate.clear_account_gate(); }, std::nullopt},
      {"clear of an empty gate", [&] { gate.clear_account_gate(); }, std::nullopt},
      {"update after two clears", [&] { gate.update_account_gate(native_config()); }, 8},
      {"an incomplete update", [&] { gate.update_account_gate(AccountGateConfig{}); },
       std::nullopt},
      {"the same user after an incomplete one", [&] { gate.update_account_gate(native_config()); },
       10},
      {"a generation in the record is not taken",
       [&] {
         AccountGateConfig claimed = native_config();
         claimed.generation = 99;
         gate.update_account_gate(claimed);
       },
       10},
  };
  for (const Step& step : steps) {
    step.act();
    std::optional<AccountGateConfig> snapshot = gate.account_gate_snapshot();
    ASSERT_EQ(snapshot.has_value(), step.generation.has_value()) << step.name;
    if (snapshot) {
      EXPECT_EQ(snapshot->generation, *step.generation) << step.name;
    }
  }
}

TEST(AccountGateSnapshot, ExistsOnlyForACompleteConfiguration) {
  struct Case {
    const char* name;
    AccountGateConfig config;
    bool session;
    std::optional<std::string> user;
  };
  AccountGateConfig native_without_user = native_config();
  native_without_user.user_id.reset();
  const std::vector<Case> cases = {
      {"native", native_config("user-7"), true, "user-7"},
      {"backend without a user", backend_config(std::nullopt), true, std::nullopt},
      {"backend with a user", backend_config("user-8"), true, "user-8"},
      {"native without a user", native_without_user, false, std::nullopt},
      {"backend with an empty user", backend_config(""), false, std::nullopt},
      {"backend with a path for a user", backend_config("../../etc"), false, std::nullopt},
      {"plain http to another host", native_config("u", "c", "http://api.example"), false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    GateHarness h;
    h.gate->update_account_gate(c.config);
    std::optional<AccountGateConfig> snapshot = h.gate->account_gate_snapshot();
    EXPECT_EQ(snapshot.has_value(), c.session) << c.name;
    if (snapshot) {
      EXPECT_EQ(snapshot->user_id, c.config.user_id) << c.name;
    }
    EXPECT_EQ(h.gate->current_account_user_id(), c.user) << c.name;
    h.gate->clear_account_gate();
    EXPECT_FALSE(h.gate->account_gate_snapshot()) << c.name;
    EXPECT_EQ(h.gate->current_account_user_id(), std::nullopt) << c.name;
  }
}

TEST(AccountGateUpdate, LogsTheTargetAndPresenceOnly) {
  AccountGateConfig both = backend_config("user-1", "secret-access");
  both.sondrel_api_url = "https://api.example/";
  both.sondrel_capability = "secret-cap";
  AccountGateConfig empty_capability = native_config("user-1", "");
  struct Case {
    AccountGateConfig config;
    std::vector<ScopedLogCapture::Line> lines;  // texts after the time
  };
  const std::vector<Case> cases = {
      {native_config("user-1", "secret-cap", "https://api.example///"),
       {{1,
         "[AccountGate] config updated mint_target=cloudflare api_url=https://api.example/// "
         "capability=present"}}},
      {backend_config("user-1", "secret-access"),
       {{1, "[AccountGate] config updated mint_target=supabase api_url=(none) capability=absent"}}},
      {both,
       {{1,
         "[AccountGate] config updated mint_target=cloudflare api_url=https://api.example/ "
         "capability=present"}}},
      {empty_capability,
       {{1,
         "[AccountGate] config updated mint_target=supabase api_url=https://api.example "
         "capability=absent"}}},
      {native_config("user-1", "secret-cap", "http://api.example"),
       {{1,
         "[AccountGate] config updated mint_target=cloudflare api_url=http://api.example "
         "capability=present"},
        {2, "[AccountGate] config incomplete reason=insecure_address"}}},
      {backend_config("a/b", "secret-access"),
       {{1, "[AccountGate] config updated mint_target=supabase api_url=(none) capability=absent"},
        {2, "[AccountGate] config incomplete reason=invalid_user_id"}}},
  };
  for (const Case& c : cases) {
    GateHarness h;
    ScopedLogCapture capture;
    h.gate->update_account_gate(c.config);
    std::vector<ScopedLogCapture::Line> lines = capture.lines();
    std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(lines.size(), c.lines.size()) << c.lines[0].text;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].stream, c.lines[i].stream) << c.lines[i].text;
      EXPECT_EQ(texts[i], c.lines[i].text);
      EXPECT_EQ(lines[i].text.find("secret"), std::string::npos) << lines[i].text;
    }
  }
}

// The prewarm slot: what a dictation gets from it after each sequence of events.
TEST(PrewarmSlot, TakeGivesAFreshTokenOfTheCallersSessionOnce) {
  auto reply = [](std::optional<std::string> token, std::optional<std::string> expires_at) {
    MintElevenLabsTokenResponse r;
    r.token = std::move(token);
    r.expires_at = std::move(expires_at);
    return r;
  };
  // ManualClock's wall time starts at 2025-01-01T00:00:00Z.
  const std::string in_46_s = "2025-01-01T00:00:46Z";
  const std::string in_40_s = "2025-01-01T00:00:40Z";
  const std::string in_46_s_offset = "2025-01-01T01:00:46+01:00";
  struct Case {
    const char* name;
    AccountGateConfig config;
    MintElevenLabsTokenResponse stored;
    // Runs between the store and the take; may replace the caller's snapshot.
    std::function<void(GateHarness&, AccountGateConfig& snapshot)> between;
    std::vector<std::string> takes;  // "hit:{token}:{age ms}" or the miss reason, in order
  };
  auto nothing = [](GateHarness&, AccountGateConfig&) {};
  auto fresh_snapshot = [](GateHarness& h, AccountGateConfig& snapshot) {
    snapshot = *h.gate->account_gate_snapshot();
  };
  const std::vector<Case> cases = {
      {"fresh, taken once",
       native_config(),
       reply("t1", std::nullopt),
       [](GateHarness& h, AccountGateConfig&) { h.clock.advance(1500ms); },
       {"hit:t1:1500", "empty"}},
      {"46 s of life left", native_config(), reply("t2", in_46_s), nothing, {"hit:t2:0"}},
      {"46 s left, written with an offset",
       native_config(),
       reply("t2", in_46_s_offset),
       nothing,
       {"hit:t2:0"}},
      {"40 s of life left stays in the slot",
       native_config(),
       reply("t3", in_40_s),
       nothing,
       {"expired", "expired"}},
      {"no expiry: 900 s, still usable at 854 s",
       backend_config(),
       reply("t4", std::nullopt),
       [](GateHarness& h, AccountGateConfig&) { h.clock.advance(854s); },
       {"hit:t4:854000"}},
      {"no expiry: 900 s, too old at 855 s",
       backend_config(),
       reply("t5", std::nullopt),
       [](GateHarness& h, AccountGateConfig&) { h.clock.advance(855s); },
       {"expired"}},
      {"unreadable expiry counts as none",
       native_config(),
       reply("t6", "in a minute"),
       [](GateHarness& h, AccountGateConfig&) { h.clock.advance(600s); },
       {"hit:t6:600000"}},
      {"a refreshed credential keeps the token",
       backend_config(),
       reply("t7", std::nullopt),
       [](GateHarness& h, AccountGateConfig& snapshot) {
         h.gate->update_account_gate(backend_config("user-1", "access-2"));
         snapshot = *h.gate->account_gate_snapshot();
       },
       {"hit:t7:0"}},
      {"another user, caller of the old session",
       native_config(),
       reply("t8", std::nullopt),
       [](GateHarness& h, AccountGateConfig&) {
         h.gate->update_account_gate(native_config("user-2"));
       },
       {"session_changed"}},
      {"another user, caller of the new session",
       native_config(),
       reply("t9", std::nullopt),
       [&](GateHarness& h, AccountGateConfig& snapshot) {
         h.gate->update_account_gate(native_config("user-2"));
         fresh_snapshot(h, snapshot);
       },
       {"empty"}},
      {"another generation of the same user",
       native_config(),
       reply("t10", std::nullopt),
       [&](GateHarness& h, AccountGateConfig& snapshot) {
         h.gate->clear_account_gate();
         h.gate->update_account_gate(native_config());
         fresh_snapshot(h, snapshot);
       },
       {"empty"}},
      {"signed out",
       native_config(),
       reply("t11", std::nullopt),
       [](GateHarness& h, AccountGateConfig&) { h.gate->clear_account_gate(); },
       {"session_changed"}},
      {"a reply without a token stores nothing",
       native_config(),
       reply("", std::nullopt),
       nothing,
       {"empty"}},
      {"a session without a user stores nothing",
       backend_config(std::nullopt),
       reply("t12", std::nullopt),
       nothing,
       {"empty"}},
  };
  for (const Case& c : cases) {
    GateHarness h;
    h.gate->update_account_gate(c.config);
    AccountGateConfig snapshot = *h.gate->account_gate_snapshot();
    h.gate->store_prewarmed_token(snapshot, c.stored);
    c.between(h, snapshot);
    std::vector<std::string> got;
    for (size_t i = 0; i < c.takes.size(); ++i) {
      Result<PrewarmHit> take = h.gate->take_prewarmed_token(snapshot);
      got.push_back(take ? "hit:" + take->token + ":" + std::to_string(take->age_ms)
                         : take.error().message);
    }
    EXPECT_EQ(got, c.takes) << c.name;
  }
}

TEST(PrewarmSlot, StoreDeclinesWhenTheGateMovedSinceTheSnapshot) {
  GateHarness h;
  h.gate->update_account_gate(native_config());
  AccountGateConfig before = *h.gate->account_gate_snapshot();
  h.gate->update_account_gate(native_config("user-2"));
  MintElevenLabsTokenResponse reply;
  reply.token = "late";
  h.gate->store_prewarmed_token(before, reply);
  Result<PrewarmHit> take = h.gate->take_prewarmed_token(*h.gate->account_gate_snapshot());
  ASSERT_FALSE(take);
  EXPECT_EQ(take.error().message, "empty");
}

}  // namespace
}  // namespace sondrel::account_gate
