#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_reader.hpp"
#include "base/result.hpp"

namespace sondrel::account_gate {

inline constexpr std::string_view kMintTokenResponseExpected = "struct MintElevenLabsTokenResponse";
inline constexpr std::string_view kMintErrorObjExpected = "struct variant MintErrorField::Obj";
inline constexpr std::string_view kMintErrorFieldMismatch =
    "data did not match any variant of untagged enum MintErrorField";

// The "error" of a speech-token mint reply: a plain text or an object of two optional texts.
// Anything else, including an object whose "code" or "message" is not a text, fails with
// kMintErrorFieldMismatch, and with it the whole reply.
struct MintErrorField {
  struct Obj {
    std::optional<std::string> code;
    std::optional<std::string> message;
    bool operator==(const Obj&) const = default;
  };
  std::variant<std::string, Obj> form;
  bool operator==(const MintErrorField&) const = default;
};
Result<void> read_json(JsonView json, MintErrorField& field);

// A speech-token mint reply, the same from the product API and from the functions backend;
// every key may be absent or null, unknown keys are ignored.
struct MintElevenLabsTokenResponse {
  std::optional<std::string> token;
  std::optional<std::string> expires_at;  // RFC 3339
  std::optional<std::string> reason;
  std::optional<MintErrorField> error;
  std::optional<std::string> detail;
  bool operator==(const MintElevenLabsTokenResponse&) const = default;
};
Result<void> read_json(JsonView json, MintElevenLabsTokenResponse& response);

// Reads a reply body under the strict rules: one JSON object, a repeated key refused.
Result<MintElevenLabsTokenResponse> read_mint_token_response(std::string_view body);

// The text of an "error": the string itself, else the object's "code", else its "message".
std::optional<std::string> mint_error_text(const std::optional<MintErrorField>& error);

// What explains a refused mint: "reason", else the error's text, else "detail", else
// "http_{status}".
std::string mint_refusal_text(int status, const MintElevenLabsTokenResponse& reply);

}  // namespace sondrel::account_gate
