#include "native_auth/capability.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_gate/rfc3339.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "native_auth/broker_client.hpp"

namespace sondrel::native_auth {
namespace {

const std::string kUserId = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string part(std::string_view bytes) {
  return base64_encode(bytes, Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
}

Capability capability(std::string payload = "{\"sub\":\"" + kUserId + "\"}") {
  return Capability{1,
                    part("{}") + "." + part(payload) + ".sig",
                    7,
                    "2030-01-01T11:00:00Z",
                    "2030-01-01T10:45:00Z",
                    "2030-01-01T10:00:00Z"};
}

Session session(uint64_t generation = 7) {
  return Session{User{kUserId, {}, {}, {}}, generation, 1, 2, 3, 4};
}

Clock::SystemTime at(const char* rfc3339) { return *account_gate::parse_rfc3339(rfc3339); }

TEST(VerifyCapability, PassesAndGivesExpiryAndRefreshDelay) {
  Result<CapabilityCheck> check =
      verify_capability(capability(), session(), at("2030-01-01T10:00:02Z"));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->refresh_delay, 2700);
  EXPECT_EQ(check->expires_at,
            std::chrono::floor<std::chrono::seconds>(at("2030-01-01T11:00:00Z").time_since_epoch())
                .count());
}

TEST(VerifyCapability, RefusesEachCheck) {
  struct Case {
    const char* name;
    Capability capability;
    Session session;
    const char* now;
  };
  auto with = [](auto change) {
    Capability c = capability();
    change(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"bad time", with([](Capability& c) { c.server_time = "10:00"; }), session(),
       "2030-01-01T10:00:02Z"},
      {"one part", with([](Capability& c) { c.capability = "abc"; }), session(),
       "2030-01-01T10:00:02Z"},
      {"payload not base64", with([](Capability& c) { c.capability = "a.b+c.d"; }), session(),
       "2030-01-01T10:00:02Z"},
      {"generation", capability(), session(8), "2030-01-01T10:00:02Z"},
      {"version 2", with([](Capability& c) { c.version = 2; }), session(), "2030-01-01T10:00:02Z"},
      {"two parts", with([](Capability& c) { c.capability.resize(c.capability.rfind('.')); }),
       session(), "2030-01-01T10:00:02Z"},
      {"four parts", with([](Capability& c) { c.capability += ".x"; }), session(),
       "2030-01-01T10:00:02Z"},
      {"16385 bytes",
       with([](Capability& c) { c.capability += std::string(16385 - c.capability.size(), 'x'); }),
       session(), "2030-01-01T10:00:02Z"},
      {"array payload", capability("[1]"), session(), "2030-01-01T10:00:02Z"},
      {"no sub", capability("{}"), session(), "2030-01-01T10:00:02Z"},
      {"sub in other case", capability("{\"sub\":\"0F8FAD5B-d9cb-469f-a165-70867728950e\"}"),
       session(), "2030-01-01T10:00:02Z"},
      {"lifetime 3601", with([](Capability& c) { c.expires_at = "2030-01-01T11:00:01Z"; }),
       session(), "2030-01-01T10:00:02Z"},
      {"refresh at server time", with([](Capability& c) { c.refresh_after = c.server_time; }),
       session(), "2030-01-01T10:00:02Z"},
      {"expired", capability(), session(), "2030-01-01T11:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_capability(c.capability, c.session, at(c.now)).error().message,
              "invalid_auth_response")
        << c.name;
  }
  Capability offset = capability();
  offset.server_time = "2030-01-01T12:00:00.900+02:00";
  offset.refresh_after = "2030-01-01T12:45:00+02:00";
  offset.expires_at = "2030-01-01T13:00:00.100+02:00";
  EXPECT_TRUE(verify_capability(offset, session(), at("2030-01-01T10:00:02Z")));
}

TEST(VerifyCapability, LogsAGenerationMismatch) {
  ScopedLogCapture capture;
  Capability c = capability();
  EXPECT_FALSE(verify_capability(c, session(8), at("2030-01-01T10:00:02Z")));
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                 "[native-auth] capability rejected reason=generation_mismatch "
                                 "local=8 remote=7"}));
}

TEST(CachedCapabilityTest, ReusedUntilRefreshAfter) {
  NativeAuthCache cache;
  cache.session = session();
  cache.capability = CachedCapability{capability(), kUserId, 1000};
  EXPECT_TRUE(cached_capability(cache, 999));
  EXPECT_FALSE(cached_capability(cache, 1000));
  cache.capability->user_id = "other";
  EXPECT_FALSE(cached_capability(cache, 999));
  cache.capability->user_id = kUserId;
  cache.session->generation = 8;
  EXPECT_FALSE(cached_capability(cache, 999));
}

TEST(ReconcileSession, NeedsTheSameUserAndAGrowingGeneration) {
  ScopedLogCapture capture;
  Capability c = capability();
  c.session_generation = 8;
  auto now = at("2030-01-01T10:00:02Z");
  EXPECT_TRUE(reconcile_session(session(7), c, session(8), now));
  Session other = session(8);
  other.user.id = "1f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_FALSE(reconcile_session(session(7), c, other, now));
  c.session_generation = 5;
  EXPECT_FALSE(reconcile_session(session(5), c, session(5), now));
  EXPECT_EQ(capture.texts().size(), 2u);
}

TEST(ErrorCodeMaps, AccountAndNativeCodes) {
  struct Case {
    nlohmann::json reply;
    std::string account;
    std::string native;
  };
  const std::vector<Case> cases = {
      {{{"error", "rate_limited"}}, "rate_limited", "rate_limited"},
      {{{"error", "invalid_session"}}, "reauth_required", "reauth_required"},
      {{{"error", "Rate_Limited"}}, "native_auth_unavailable", "native_auth_unavailable"},
      {{{"error", 3}}, "native_auth_unavailable", "native_auth_unavailable"},
      {nlohmann::json::array({"rate_limited"}), "native_auth_unavailable",
       "native_auth_unavailable"},
      {{{"error", "not_found"}}, "native_auth_unavailable", "not_found"},
      {{{"error", "session_refresh_required"}},
       "native_auth_unavailable",
       "session_refresh_required"},
      {{{"error", "invalid_recipient"}}, "invalid_recipient", "invalid_recipient"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(account_error_code(c.reply), c.account) << c.reply.dump();
    EXPECT_EQ(native_error_code(c.reply), c.native) << c.reply.dump();
  }
  nlohmann::json body = {{"error", "rate_limited"}};
  EXPECT_EQ(account_reply_result("get_account_state", 200, body).value(), body);
  EXPECT_EQ(account_reply_result("get_account_state", 401, body).error().message,
            "reauth_required");
  EXPECT_EQ(account_reply_result("get_account_state", 429, body).error().message, "rate_limited");
}

}  // namespace
}  // namespace sondrel::native_auth
