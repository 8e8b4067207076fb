#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.hpp"
#include "base/result.hpp"

namespace sondrel::account_gate {

inline constexpr std::string_view kAccountGateConfigExpected = "struct AccountGateConfig";

// The credentials that authorise cloud calls, as the web UI sends them to "update_account_gate"
// or the native sign-in builds them. Read from an object or from an array of the eight values in
// key order; "nativeBroker" absent reads as false (null is refused), every other key may be
// absent or null. Present texts are kept unchanged, empty ones included.
struct AccountGateConfig {
  bool native_broker = false;
  std::optional<std::string> supabase_url;
  std::optional<std::string> anon_key;
  std::optional<std::string> access_token;
  std::optional<int64_t> expires_at;  // an integer; a fractional number is refused
  std::optional<std::string> user_id;
  std::optional<std::string> sondrel_api_url;
  std::optional<std::string> sondrel_capability;
  uint64_t generation = 0;  // the gate's own counter, never part of the JSON form
  bool operator==(const AccountGateConfig&) const = default;
};
Result<void> read_json(JsonView json, AccountGateConfig& config);

// The product API's address and bearer in a configuration.
struct NativeApiTarget {
  std::string api_base;  // `sondrelApiUrl` without any trailing "/"
  std::string capability;
  bool operator==(const NativeApiTarget&) const = default;
};

// Present when the trimmed API address and the capability are both non-empty, whatever
// `nativeBroker` says.
std::optional<NativeApiTarget> native_api_target(const AccountGateConfig& config);

// A configuration is in native mode when it has a native API target. Native mode picks the route
// of every gated request and mint, the bearer, and the credential a refresh waits to change.
bool is_native_mode(const AccountGateConfig& config);

// The credential of the route the configuration takes: the capability in native mode, the access
// token otherwise.
const std::optional<std::string>& route_bearer(const AccountGateConfig& config);

// Why a configuration cannot authorise calls, or nothing when it can. The reasons of the mode
// rule ("nativeBroker" picks which fields must be non-empty) come first, then the checks that
// keep credentials and per-user folders safe.
enum class GateConfigFault {
  kMissingCredentials,  // a field the mode needs is absent or empty
  kInvalidUserId,       // see is_valid_gate_user_id
  kInsecureAddress,     // the address credentials would go to is not https (or loopback http)
};
std::optional<GateConfigFault> gate_config_fault(const AccountGateConfig& config);
std::string_view gate_config_fault_name(GateConfigFault fault);

bool gate_config_is_complete(const AccountGateConfig& config);

// True when A is complete and both have the same generation, user id and `nativeBroker`.
bool same_gate_session(const AccountGateConfig& a, const AccountGateConfig& b);

// A user id names per-user folders, so it must be a plain name: 1 to 128 letters, digits, "-",
// "_" and ".", and neither "." nor "..".
bool is_valid_gate_user_id(std::string_view user_id);

// True for an https address, and for an http address whose host is a loopback address literal
// (127.0.0.0/8 or [::1]); credentials go nowhere else.
bool is_credential_safe_address(std::string_view url);

// `text` without any trailing "/".
std::string_view without_trailing_slashes(std::string_view text);

}  // namespace sondrel::account_gate
