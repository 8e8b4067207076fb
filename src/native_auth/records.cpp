#include "native_auth/records.hpp"

#include <cctype>

namespace sondrel::native_auth {
namespace {

bool is_hex_run(std::string_view text) {
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place != (text[i] == '-')) return false;
    if (!hyphen_place && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

template <typename T>
Result<T> read_record_text(std::string_view text) {
  return read_json_text<T>(text);
}

}  // namespace

Result<void> read_json(JsonView json, User& user) {
  return JsonRecord(kUserExpected, JsonRecordForm::object_or_array)
      .field("id", user.id)
      .field("displayName", user.display_name)
      .field("email", user.email)
      .defaulted("created_at", user.created_at)
      .read(json);
}

void write_json(JsonWriter& writer, const User& user) {
  writer.begin_object();
  writer.field("id", user.id);
  writer.field("displayName", user.display_name);
  writer.field("email", user.email);
  writer.field_if_present("created_at", user.created_at);
  writer.end_object();
}

Result<void> read_json(JsonView json, Session& session) {
  return JsonRecord(kSessionExpected, JsonRecordForm::object_or_array)
      .field("user", session.user)
      .field("generation", session.generation)
      .field("createdAt", session.created_at)
      .field("lastActiveAt", session.last_active_at)
      .field("idleExpiresAt", session.idle_expires_at)
      .field("absoluteExpiresAt", session.absolute_expires_at)
      .read(json);
}

void write_json(JsonWriter& writer, const Session& session) {
  writer.begin_object();
  writer.field("user", session.user);
  writer.field("generation", session.generation);
  writer.field("createdAt", session.created_at);
  writer.field("lastActiveAt", session.last_active_at);
  writer.field("idleExpiresAt", session.idle_expires_at);
  writer.field("absoluteExpiresAt", session.absolute_expires_at);
  writer.end_object();
}

bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) return is_hex_run(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return is_hyphenated_uuid(text.substr(1, 36));
  }
  if (starts_with_ignoring_case(text, "urn:uuid:")) return is_hyphenated_uuid(text.substr(9));
  return is_hyphenated_uuid(text);
}

bool is_well_formed_session(const Session& session) {
  return is_uuid_text(session.user.id) && session.created_at <= session.last_active_at &&
         session.idle_expires_at <= session.absolute_expires_at;
}

Result<void> read_json(JsonView json, SessionReply& reply) {
  Session& s = reply.session;
  return JsonRecord(kSessionReplyExpected, JsonRecordForm::object)
      .field("version", reply.version)
      .field("user", s.user)
      .field("generation", s.generation)
      .field("createdAt", s.created_at)
      .field("lastActiveAt", s.last_active_at)
      .field("idleExpiresAt", s.idle_expires_at)
      .field("absoluteExpiresAt", s.absolute_expires_at)
      .read(json);
}

Result<SessionReply> read_session_reply(std::string_view text) {
  return read_record_text<SessionReply>(text);
}

bool is_usable_session_reply(const SessionReply& reply) {
  return reply.version == 1 && is_well_formed_session(reply.session);
}

Result<void> read_json(JsonView json, Capability& capability) {
  return JsonRecord(kCapabilityExpected, JsonRecordForm::object_or_array)
      .field("version", capability.version)
      .field("capability", capability.capability)
      .field("session_generation", capability.session_generation)
      .field("expires_at", capability.expires_at)
      .field("refresh_after", capability.refresh_after)
      .field("server_time", capability.server_time)
      .read(json);
}

void write_json(JsonWriter& writer, const Capability& capability) {
  writer.begin_object();
  writer.field("version", capability.version);
  writer.field("capability", capability.capability);
  writer.field("session_generation", capability.session_generation);
  writer.field("expires_at", capability.expires_at);
  writer.field("refresh_after", capability.refresh_after);
  writer.field("server_time", capability.server_time);
  writer.end_object();
}

void write_json(JsonWriter& writer, const RedeemRequest& request) {
  writer.begin_object();
  writer.field("code", request.code);
  writer.field("codeVerifier", request.code_verifier);
  writer.field("state", request.state);
  writer.field("client", request.client);
  writer.field("platform", request.platform);
  writer.field("redirectUri", request.redirect_uri);
  writer.field("deviceId", request.device_id);
  writer.end_object();
}

Result<void> read_json(JsonView json, RedeemReply& reply) {
  return JsonRecord(kRedeemReplyExpected, JsonRecordForm::object_or_array)
      .field("version", reply.version)
      .field("credential", reply.credential)
      .field("session", reply.session)
      .read(json);
}

Result<RedeemReply> read_redeem_reply(std::string_view text) {
  return read_record_text<RedeemReply>(text);
}

Result<void> read_json(JsonView json, AccountSummary& summary) {
  return JsonRecord(kAccountSummaryExpected, JsonRecordForm::object)
      .field("version", summary.version)
      .field("user", summary.user)
      .read(json);
}

void write_json(JsonWriter& writer, const AccountSummary& summary) {
  writer.begin_object();
  writer.field("version", summary.version);
  writer.field("user", summary.user);
  writer.end_object();
}

Result<AccountSummary> read_account_summary(std::string_view text) {
  return read_record_text<AccountSummary>(text);
}

std::string_view login_status_name(LoginStatus status) {
  switch (status) {
    case LoginStatus::kSignedIn:
      return "signedIn";
    case LoginStatus::kError:
      return "error";
    case LoginStatus::kCancelled:
      return "cancelled";
    case LoginStatus::kSignedOut:
      return "signedOut";
  }
  return "error";
}

void write_json(JsonWriter& writer, const LoginAttempt& attempt) {
  writer.begin_object();
  writer.field("attemptId", attempt.attempt_id);
  writer.field("status", login_status_name(attempt.status));
  writer.field("session", attempt.session);
  writer.field("error", attempt.error);
  writer.end_object();
}

void write_json(JsonWriter& writer, const BeginLoginReply& reply) {
  writer.begin_object();
  writer.field("attemptId", reply.attempt_id);
  writer.field("status", reply.status);
  writer.end_object();
}

}  // namespace sondrel::native_auth
