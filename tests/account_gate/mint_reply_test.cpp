#include "account_gate/mint_reply.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sondrel::account_gate {
namespace {

using Obj = MintErrorField::Obj;

std::string read_error(std::string_view body) {
  Result<MintElevenLabsTokenResponse> read = read_mint_token_response(body);
  return read ? std::string("ok") : read.error().message;
}

TEST(MintTokenResponse, ErrorFieldForms) {
  struct Case {
    const char* error_json;
    std::optional<MintErrorField> expected;  // read as
    std::string failure;                     // or refused with this text
  };
  const std::string mismatch = "data did not match any variant of untagged enum MintErrorField";
  const std::vector<Case> cases = {
      {"null", std::nullopt, ""},
      {R"("quota_exceeded")", MintErrorField{"quota_exceeded"}, ""},
      {R"("")", MintErrorField{""}, ""},
      {R"({"code":"rate_limited","message":"Slow down"})",
       MintErrorField{Obj{"rate_limited", "Slow down"}}, ""},
      {R"({"code":null,"message":"x"})", MintErrorField{Obj{std::nullopt, "x"}}, ""},
      {R"({"status":500,"code":"c"})", MintErrorField{Obj{"c", std::nullopt}}, ""},
      {"{}", MintErrorField{Obj{}}, ""},
      {R"({"code":5,"message":"x"})", std::nullopt, mismatch + " at line 1 column 33"},
      {R"({"message":["x"]})", std::nullopt, mismatch + " at line 1 column 26"},
      {R"({"code":"a","code":"b"})", std::nullopt, mismatch + " at line 1 column 32"},
      {"404", std::nullopt, mismatch + " at line 1 column 12"},
      {"true", std::nullopt, mismatch + " at line 1 column 13"},
      {R"(["a","b"])", std::nullopt, mismatch + " at line 1 column 18"},
  };
  for (const Case& c : cases) {
    const std::string body = std::string(R"({"error":)") + c.error_json + R"(,"token":"t"})";
    Result<MintElevenLabsTokenResponse> read = read_mint_token_response(body);
    if (c.failure.empty()) {
      ASSERT_TRUE(read) << body << ": " << read.error().message;
      EXPECT_EQ(read->error, c.expected) << body;
      EXPECT_EQ(read->token, "t") << body;
    } else {
      ASSERT_FALSE(read) << body;
      EXPECT_EQ(read.error().message, c.failure) << body;
    }
  }
}

TEST(MintTokenResponse, ReadsEveryKeyAsOptionalAndRefusesOtherShapes) {
  const MintElevenLabsTokenResponse none{};
  struct Case {
    const char* body;
    std::optional<MintElevenLabsTokenResponse> expected;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {R"({"token":"tok","expires_at":"2030-01-01T00:00:00Z","ttl":900})",
       MintElevenLabsTokenResponse{"tok", "2030-01-01T00:00:00Z", std::nullopt, std::nullopt,
                                   std::nullopt},
       ""},
      {R"({"token":null,"expires_at":null,"reason":"r","error":null,"detail":"d"})",
       MintElevenLabsTokenResponse{std::nullopt, std::nullopt, "r", std::nullopt, "d"}, ""},
      {" {} \n", none, ""},
      {R"({"token":"a","expires_at":null,"token":"b"})", std::nullopt,
       "duplicate field `token` at line 1 column 38"},
      {R"({"reason":"a","reason":"a"})", std::nullopt,
       "duplicate field `reason` at line 1 column 22"},
      {R"(["tok"])", std::nullopt,
       "invalid type: sequence, expected struct MintElevenLabsTokenResponse at line 1 column 7"},
      {R"({"token":false})", std::nullopt,
       "invalid type: boolean `false`, expected a string at line 1 column 14"},
      {R"({"token":"t"} x)", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"<html><body>502 Bad Gateway</body></html>", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Result<MintElevenLabsTokenResponse> read = read_mint_token_response(c.body);
    if (c.expected) {
      ASSERT_TRUE(read) << c.body << ": " << read.error().message;
      EXPECT_EQ(*read, *c.expected) << c.body;
    } else {
      EXPECT_NE(read_error(c.body), "ok") << c.body;
      if (!c.failure.empty()) {
        EXPECT_EQ(read_error(c.body), c.failure) << c.body;
      }
    }
  }
}

TEST(MintRefusalText, ReasonThenErrorThenDetailThenStatus) {
  auto reply = [](std::optional<std::string> reason, std::optional<MintErrorField> error,
                  std::optional<std::string> detail) {
    return MintElevenLabsTokenResponse{std::nullopt, std::nullopt, std::move(reason),
                                       std::move(error), std::move(detail)};
  };
  struct Case {
    int status;
    MintElevenLabsTokenResponse reply;
    std::optional<std::string> error_text;  // mint_error_text of the reply's error
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {401, reply("expired", MintErrorField{"e"}, "d"), "e", "expired"},
      {403, reply("r", std::nullopt, "d"), std::nullopt, "r"},
      {500, reply(std::nullopt, MintErrorField{Obj{std::nullopt, "m"}}, "d"), "m", "m"},
      {500, reply(std::nullopt, MintErrorField{Obj{"c", "m"}}, std::nullopt), "c", "c"},
      {500, reply(std::nullopt, MintErrorField{"plain"}, std::nullopt), "plain", "plain"},
      {429, reply(std::nullopt, MintErrorField{Obj{}}, "slow down"), std::nullopt, "slow down"},
      {418, reply(std::nullopt, std::nullopt, std::nullopt), std::nullopt, "http_418"},
      {502, reply("", std::nullopt, "d"), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mint_error_text(c.reply.error), c.error_text) << c.refusal;
    EXPECT_EQ(mint_refusal_text(c.status, c.reply), c.refusal) << c.status;
  }
}

}  // namespace
}  // namespace sondrel::account_gate
