#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fields.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"

// The records the native sign-in exchanges with the auth broker and the web UI. Readers follow
// the strict rules of base/json_reader (repeated keys refused, unknown keys skipped, integers
// only without fraction or exponent); writers emit compact JSON with the keys in the order given.
// Each record's keys are listed once, in visit_fields next to it (see base/json_fields).
namespace sondrel::native_auth {

inline constexpr std::string_view kUserExpected = "struct User";
inline constexpr std::string_view kSessionExpected = "struct Session";
inline constexpr std::string_view kSessionReplyExpected = "struct SessionReply";
inline constexpr std::string_view kRedeemReplyExpected = "struct RedeemReply";
inline constexpr std::string_view kAccountSummaryExpected = "struct AccountSummary";
inline constexpr std::string_view kCapabilityExpected = "struct Capability";

// The account. Read from an object or from [id, displayName, email(, created_at)].
struct User {
  static constexpr JsonReading json_reading{kUserExpected, JsonRecordForm::object_or_array};
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  std::optional<std::string> created_at;  // left out of the written form when absent
  bool operator==(const User&) const = default;
};
template <typename V>
void visit_fields(V& v, User& user) {
  v("id", user.id);
  v("displayName", user.display_name);
  v("email", user.email);
  v("created_at", user.created_at, FieldRule::omitted_when_absent);
}

// One signed-in session; the four times are in the broker's unit, carried unchanged. Read from an
// object or from the six values in key order.
struct Session {
  static constexpr JsonReading json_reading{kSessionExpected, JsonRecordForm::object_or_array};
  User user;
  uint64_t generation = 0;
  uint64_t created_at = 0;
  uint64_t last_active_at = 0;
  uint64_t idle_expires_at = 0;
  uint64_t absolute_expires_at = 0;
  bool operator==(const Session&) const = default;
};
template <typename V>
void visit_fields(V& v, Session& session) {
  v("user", session.user);
  v("generation", session.generation);
  v("createdAt", session.created_at);
  v("lastActiveAt", session.last_active_at);
  v("idleExpiresAt", session.idle_expires_at);
  v("absoluteExpiresAt", session.absolute_expires_at);
}

// A UUID in one of its standard text forms: 32 hex digits plain, hyphenated 8-4-4-4-12, the
// hyphenated form in braces, or after "urn:uuid:" (prefix in either case).
bool is_uuid_text(std::string_view text);

// A user id that is a UUID, createdAt <= lastActiveAt and idleExpiresAt <= absoluteExpiresAt.
bool is_well_formed_session(const Session& session);

// The broker's reply to "/api/session" and "/api/session/refresh": one object holding `version`
// beside the six session keys (the session is not nested). Object form only.
struct SessionReply {
  static constexpr JsonReading json_reading{kSessionReplyExpected};
  uint8_t version = 0;
  Session session;
};
template <typename V>
void visit_fields(V& v, SessionReply& reply) {
  v("version", reply.version);
  visit_fields(v, reply.session);
}
Result<SessionReply> read_session_reply(std::string_view text);

// Version 1 with a well-formed session.
bool is_usable_session_reply(const SessionReply& reply);

// The broker's reply to "/api/capability", and the reply of "native_auth_capability_bootstrap".
// Read from an object or from the six values in key order.
struct Capability {
  static constexpr JsonReading json_reading{kCapabilityExpected, JsonRecordForm::object_or_array};
  uint8_t version = 0;
  std::string capability;  // the token: three base64url parts joined by "."
  uint64_t session_generation = 0;
  std::string expires_at;     // RFC 3339
  std::string refresh_after;  // RFC 3339
  std::string server_time;    // RFC 3339
  bool operator==(const Capability&) const = default;
};
template <typename V>
void visit_fields(V& v, Capability& capability) {
  v("version", capability.version);
  v("capability", capability.capability);
  v("session_generation", capability.session_generation);
  v("expires_at", capability.expires_at);
  v("refresh_after", capability.refresh_after);
  v("server_time", capability.server_time);
}

// The body of POST "/api/native/redeem". Never logged: it carries the code and its verifier.
struct RedeemRequest {
  std::string code;
  std::string code_verifier;
  std::string state;
  std::string client;
  std::string platform;
  std::string redirect_uri;
  std::string device_id;
};
template <typename V>
void visit_fields(V& v, RedeemRequest& request) {
  v("code", request.code);
  v("codeVerifier", request.code_verifier);
  v("state", request.state);
  v("client", request.client);
  v("platform", request.platform);
  v("redirectUri", request.redirect_uri);
  v("deviceId", request.device_id);
}

// The broker's reply to a redemption; object or [version, credential, session].
struct RedeemReply {
  static constexpr JsonReading json_reading{kRedeemReplyExpected, JsonRecordForm::object_or_array};
  uint8_t version = 0;
  std::string credential;
  Session session;
};
template <typename V>
void visit_fields(V& v, RedeemReply& reply) {
  v("version", reply.version);
  v("credential", reply.credential);
  v("session", reply.session);
}
Result<RedeemReply> read_redeem_reply(std::string_view text);

// GET "/api/account", and the reply of "native_auth_get_summary": `version` and `user` only.
// Object form only.
struct AccountSummary {
  static constexpr JsonReading json_reading{kAccountSummaryExpected};
  uint8_t version = 0;
  User user;
  bool operator==(const AccountSummary&) const = default;
};
template <typename V>
void visit_fields(V& v, AccountSummary& summary) {
  v("version", summary.version);
  v("user", summary.user);
}
Result<AccountSummary> read_account_summary(std::string_view text);

enum class LoginStatus { kSignedIn, kError, kCancelled, kSignedOut };
// The names of the statuses, in the enumeration's order.
inline constexpr std::string_view kLoginStatusNames[] = {"signedIn", "error", "cancelled",
                                                         "signedOut"};
std::string_view login_status_name(LoginStatus status);

// The payload of "native-auth://state"; all four keys are always written.
struct LoginAttempt {
  std::optional<std::string> attempt_id;
  LoginStatus status = LoginStatus::kSignedOut;
  std::optional<Session> session;
  std::optional<std::string> error;
};
template <typename V>
void visit_fields(V& v, LoginAttempt& attempt) {
  v("attemptId", attempt.attempt_id);
  v("status", login_status_name(attempt.status), OneOf{kLoginStatusNames});
  v("session", attempt.session);
  v("error", attempt.error);
}

// The reply of "native_auth_begin_login".
struct BeginLoginReply {
  std::string attempt_id;
  std::string status = "pending";
};
template <typename V>
void visit_fields(V& v, BeginLoginReply& reply) {
  v("attemptId", reply.attempt_id);
  v("status", reply.status, FieldRule::constant);
}

}  // namespace sondrel::native_auth
