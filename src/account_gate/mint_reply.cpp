#include "account_gate/mint_reply.hpp"

namespace sondrel::account_gate {
namespace {

Result<void> read_mint_error_obj(JsonView json, MintErrorField::Obj& obj) {
  return JsonRecord(kMintErrorObjExpected)
      .field("code", obj.code)
      .field("message", obj.message)
      .read(json);
}

}  // namespace

// The forms are tried in order and the failure of the object form is not reported on its own:
// the reply is either one of the two forms or unreadable as a whole.
Result<void> read_json(JsonView json, MintErrorField& field) {
  if (json.kind() == JsonKind::string) {
    field.form = std::string(json.as_string());
    return {};
  }
  if (json.kind() == JsonKind::object) {
    MintErrorField::Obj obj;
    if (read_mint_error_obj(json, obj)) {
      field.form = std::move(obj);
      return {};
    }
  }
  return make_error(json.error(kMintErrorFieldMismatch));
}

Result<void> read_json(JsonView json, MintElevenLabsTokenResponse& response) {
  return JsonRecord(kMintTokenResponseExpected)
      .field("token", response.token)
      .field("expires_at", response.expires_at)
      .field("reason", response.reason)
      .field("error", response.error)
      .field("detail", response.detail)
      .read(json);
}

Result<MintElevenLabsTokenResponse> read_mint_token_response(std::string_view body) {
  return read_json_text<MintElevenLabsTokenResponse>(body);
}

std::optional<std::string> mint_error_text(const std::optional<MintErrorField>& error) {
  if (!error) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&error->form)) return *text;
  const auto& obj = std::get<MintErrorField::Obj>(error->form);
  return obj.code ? obj.code : obj.message;
}

std::string mint_refusal_text(int status, const MintElevenLabsTokenResponse& reply) {
  if (reply.reason) return *reply.reason;
  if (std::optional<std::string> text = mint_error_text(reply.error)) return *text;
  if (reply.detail) return *reply.detail;
  return "http_" + std::to_string(status);
}

}  // namespace sondrel::account_gate
