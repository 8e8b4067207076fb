#include "native_auth/records.hpp"

#include <cctype>
#include <iterator>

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

Result<SessionReply> read_session_reply(std::string_view text) {
  return read_record_text<SessionReply>(text);
}

bool is_usable_session_reply(const SessionReply& reply) {
  return reply.version == 1 && is_well_formed_session(reply.session);
}

Result<RedeemReply> read_redeem_reply(std::string_view text) {
  return read_record_text<RedeemReply>(text);
}

Result<AccountSummary> read_account_summary(std::string_view text) {
  return read_record_text<AccountSummary>(text);
}

std::string_view login_status_name(LoginStatus status) {
  auto index = static_cast<size_t>(status);
  return index < std::size(kLoginStatusNames) ? kLoginStatusNames[index] : "error";
}

}  // namespace sondrel::native_auth
