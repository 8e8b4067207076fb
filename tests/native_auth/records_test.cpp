#include "native_auth/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondrel::native_auth {
namespace {

constexpr const char* kUser =
    R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","displayName":"Ada","email":null})";

std::string session_keys(const std::string& user = kUser) {
  return R"("user":)" + user +
         R"(,"generation":7,"createdAt":10,"lastActiveAt":20,"idleExpiresAt":30,)"
         R"("absoluteExpiresAt":40)";
}

TEST(SessionReplyReading, AcceptsAndRefusesByTheStrictRules) {
  struct Case {
    std::string text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"{\"version\":1," + session_keys() + "}", true},
      {" {\"extra\":[{\"deep\":null}],\"version\":1," + session_keys() + "} ", true},
      // Nested under "session": the key is skipped and the six keys are missing.
      {"{\"version\":1,\"session\":{" + session_keys() + "}}", false},
      {"{\"version\":256," + session_keys() + "}", false},
      {"{\"version\":-1," + session_keys() + "}", false},
      {"{\"version\":1.5," + session_keys() + "}", false},
      {"{\"version\":1.0," + session_keys() + "}", false},
      {"{\"version\":\"1\"," + session_keys() + "}", false},
      {"{\"version\":1,\"version\":1," + session_keys() + "}", false},
      {"{\"version\":1," + session_keys() + ",\"user\":" + kUser + "}", false},
      {"{\"version\":1," + session_keys(R"({"displayName":null,"email":null})") + "}", false},
      {"{\"version\":1," + session_keys(R"({"id":null,"displayName":null,"email":null})") + "}",
       false},
      {"[1,{" + session_keys() + "}]", false},
      {"{\"version\":1," + session_keys() + "} x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_session_reply(c.text).has_value(), c.reads) << c.text;
  }
}

TEST(SessionReplyReading, GenerationCoversTheWholeUnsignedRange) {
  std::string max = "{\"version\":1," + session_keys() + "}";
  max.replace(max.find("\"generation\":7"), 14, "\"generation\":18446744073709551615");
  Result<SessionReply> read = read_session_reply(max);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->session.generation, UINT64_MAX);
  max.replace(max.find("18446744073709551615"), 20, "18446744073709551616");
  EXPECT_FALSE(read_session_reply(max));
}

TEST(SessionReplyReading, KeysAreCaseSensitive) {
  std::string text = "{\"version\":1," + session_keys() + "}";
  text.replace(text.find("createdAt"), 9, "CreatedAt");
  Result<SessionReply> read = read_session_reply(text);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("missing field `createdAt`"), std::string::npos);
}

TEST(SessionReplyReading, UsabilityNeedsVersionOneAndAWellFormedSession) {
  struct Case {
    std::string user_id;
    int version;
    uint64_t created, last_active, idle, absolute;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", 1, 1, 1, 5, 5, true},
      {"0F8FAD5BD9CB469FA16570867728950E", 1, 1, 2, 3, 4, true},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", 1, 1, 2, 3, 4, true},
      {"URN:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", 1, 1, 2, 3, 4, true},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", 2, 1, 2, 3, 4, false},
      {"abc", 1, 1, 2, 3, 4, false},
      {" 0f8fad5b-d9cb-469f-a165-70867728950e", 1, 1, 2, 3, 4, false},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", 1, 3, 2, 3, 4, false},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", 1, 1, 2, 5, 4, false},
  };
  for (const Case& c : cases) {
    SessionReply reply{
        static_cast<uint8_t>(c.version),
        Session{User{c.user_id, {}, {}, {}}, 1, c.created, c.last_active, c.idle, c.absolute}};
    EXPECT_EQ(is_usable_session_reply(reply), c.usable) << c.user_id << " v" << c.version;
  }
}

TEST(UserRecord, PositionalFormAndWrittenForm) {
  struct Case {
    std::string text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {R"(["u",null,"a@b.c"])", true}, {R"(["u",null,"a@b.c","2024-01-01"])", true},
      {R"(["u",null])", false},        {R"(["u",null,null,null,null])", false},
      {R"({"id":"u"})", true},         {R"("u")", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_json_text<User>(c.text).has_value(), c.reads) << c.text;
  }
  Result<User> not_object = read_json_text<User>("3");
  ASSERT_FALSE(not_object);
  EXPECT_NE(not_object.error().message.find("expected struct User"), std::string::npos);

  EXPECT_EQ(write_json_text(User{"u", std::nullopt, std::nullopt, std::nullopt}),
            R"({"id":"u","displayName":null,"email":null})");
  EXPECT_EQ(write_json_text(User{"u", "A", "e", "2024"}),
            R"({"id":"u","displayName":"A","email":"e","created_at":"2024"})");
}

TEST(SessionRecord, PositionalFormNeedsAllSixValues) {
  EXPECT_TRUE(read_json_text<Session>(R"([["u",null,null],1,2,3,4,5])"));
  EXPECT_FALSE(read_json_text<Session>(R"([["u",null,null],1,2,3,4])"));
  Session s{User{"u", {}, {}, {}}, 1, 2, 3, 4, 5};
  EXPECT_EQ(write_json_text(s),
            R"({"user":{"id":"u","displayName":null,"email":null},"generation":1,"createdAt":2,)"
            R"("lastActiveAt":3,"idleExpiresAt":4,"absoluteExpiresAt":5})");
}

TEST(CapabilityRecord, ReadsBothFormsAndWritesKeysInOrder) {
  const std::string object =
      R"({"version":1,"capability":"a.b.c","session_generation":7,"expires_at":"E",)"
      R"("refresh_after":"R","server_time":"S"})";
  Result<Capability> read = read_json_text<Capability>(object);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(write_json_text(*read), object);
  EXPECT_EQ(read_json_text<Capability>(R"([1,"a.b.c",7,"E","R","S"])").value(), *read);
  struct Case {
    std::string text;
    std::string error_part;
  };
  const std::vector<Case> refused = {
      {R"({"version":1,"capability":"a.b.c","session_generation":7,"expires_at":"E",)"
       R"("refresh_after":"R"})",
       "missing field `server_time`"},
      {R"({"version":1,"version":1})", "duplicate field `version`"},
      {R"({"version":300})", "invalid value"},
      {"[]", "invalid length 0"},
      {"null", "expected struct Capability"},
  };
  for (const Case& c : refused) {
    Result<Capability> r = read_json_text<Capability>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
  }
}

TEST(RedeemReplyRecord, ReadsObjectOrArrayAndSkipsExtraKeys) {
  const std::string session = "{" + session_keys() + "}";
  EXPECT_TRUE(
      read_redeem_reply(R"({"x":1,"version":1,"credential":"c","session":)" + session + "}"));
  EXPECT_TRUE(read_redeem_reply(R"([1,"c",)" + session + "]"));
  EXPECT_FALSE(read_redeem_reply(R"({"version":1,"session":)" + session + "}"));
  Result<RedeemReply> not_object = read_redeem_reply("true");
  ASSERT_FALSE(not_object);
  EXPECT_NE(not_object.error().message.find("expected struct RedeemReply"), std::string::npos);
}

TEST(AccountSummaryRecord, KeepsVersionAndUserOnly) {
  Result<AccountSummary> read = read_account_summary(
      R"({"version":1,"plan":"pro","user":{"id":"u","displayName":null,"email":"e"}})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(write_json_text(*read),
            R"({"version":1,"user":{"id":"u","displayName":null,"email":"e"}})");
  EXPECT_FALSE(read_account_summary(R"([1,{"id":"u"}])"));
}

TEST(SignInRecords, WriteEveryKeyInOrder) {
  EXPECT_EQ(write_json_text(
                LoginAttempt{std::nullopt, LoginStatus::kSignedOut, std::nullopt, std::nullopt}),
            R"({"attemptId":null,"status":"signedOut","session":null,"error":null})");
  EXPECT_EQ(write_json_text(LoginAttempt{"a1", LoginStatus::kError, std::nullopt, "login_expired"}),
            R"({"attemptId":"a1","status":"error","session":null,"error":"login_expired"})");
  EXPECT_EQ(write_json_text(BeginLoginReply{"a1"}), R"({"attemptId":"a1","status":"pending"})");
  EXPECT_EQ(write_json_text(RedeemRequest{"c", "v", "s", "sondrel-desktop", "windows",
                                          "http://127.0.0.1:1/cb", "d"}),
            R"({"code":"c","codeVerifier":"v","state":"s","client":"sondrel-desktop",)"
            R"("platform":"windows","redirectUri":"http://127.0.0.1:1/cb","deviceId":"d"})");
}

}  // namespace
}  // namespace sondrel::native_auth
