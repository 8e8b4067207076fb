#include "account_gate/gate_config.hpp"

#include <algorithm>

#include "base/url.hpp"

namespace sondrel::account_gate {
namespace {

bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// Where the configuration's requests would go.
std::string_view route_address(const AccountGateConfig& config) {
  const std::optional<std::string>& base =
      is_native_mode(config) ? config.sondrel_api_url : config.supabase_url;
  return base ? without_trailing_slashes(*base) : std::string_view();
}

}  // namespace

Result<void> read_json(JsonView json, AccountGateConfig& config) {
  config.generation = 0;
  return JsonRecord(kAccountGateConfigExpected, JsonRecordForm::object_or_array)
      .defaulted("nativeBroker", config.native_broker)
      .field("supabaseUrl", config.supabase_url)
      .field("anonKey", config.anon_key)
      .field("accessToken", config.access_token)
      .field("expiresAt", config.expires_at)
      .field("userId", config.user_id)
      .field("sondrelApiUrl", config.sondrel_api_url)
      .field("sondrelCapability", config.sondrel_capability)
      .read(json);
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::optional<NativeApiTarget> native_api_target(const AccountGateConfig& config) {
  if (!config.sondrel_api_url || !non_empty(config.sondrel_capability)) return std::nullopt;
  std::string_view base = without_trailing_slashes(*config.sondrel_api_url);
  if (base.empty()) return std::nullopt;
  return NativeApiTarget{std::string(base), *config.sondrel_capability};
}

bool is_native_mode(const AccountGateConfig& config) {
  return native_api_target(config).has_value();
}

const std::optional<std::string>& route_bearer(const AccountGateConfig& config) {
  return is_native_mode(config) ? config.sondrel_capability : config.access_token;
}

std::optional<GateConfigFault> gate_config_fault(const AccountGateConfig& config) {
  bool mode_satisfied = config.native_broker
                            ? non_empty(config.user_id) && is_native_mode(config)
                            : non_empty(config.supabase_url) && non_empty(config.anon_key) &&
                                  non_empty(config.access_token);
  if (!mode_satisfied) return GateConfigFault::kMissingCredentials;
  if (config.user_id && !is_valid_gate_user_id(*config.user_id)) {
    return GateConfigFault::kInvalidUserId;
  }
  if (!is_credential_safe_address(route_address(config))) return GateConfigFault::kInsecureAddress;
  return std::nullopt;
}

std::string_view gate_config_fault_name(GateConfigFault fault) {
  switch (fault) {
    case GateConfigFault::kMissingCredentials:
      return "missing_credentials";
    case GateConfigFault::kInvalidUserId:
      return "invalid_user_id";
    case GateConfigFault::kInsecureAddress:
      return "insecure_address";
  }
  return "missing_credentials";
}

bool gate_config_is_complete(const AccountGateConfig& config) {
  return !gate_config_fault(config).has_value();
}

bool same_gate_session(const AccountGateConfig& a, const AccountGateConfig& b) {
  return gate_config_is_complete(a) && a.generation == b.generation && a.user_id == b.user_id &&
         a.native_broker == b.native_broker;
}

bool is_valid_gate_user_id(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > 128 || user_id == "." || user_id == "..") return false;
  return std::all_of(user_id.begin(), user_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

bool is_credential_safe_address(std::string_view url) {
  Result<Url> parsed = parse_url(url);
  if (!parsed || parsed->host.empty()) return false;
  if (ascii_iequals(parsed->scheme, "https")) return true;
  return ascii_iequals(parsed->scheme, "http") && is_loopback_ip_literal(parsed->host);
}

}  // namespace sondrel::account_gate
