#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

// The per-run secret that every request to the browser shell must carry, in the address's query
// ("token=...") or, for the page files alone, in the cookie the shell sets on the pages it serves.
namespace sondrel::shell::browser {

// 32 fresh random bytes as 64 lower-case hex digits.
Result<std::string> make_page_token();

// Compares in time that depends only on the lengths, which are public.
bool token_matches(std::string_view expected, std::string_view given);

// The cookie carries the port in its name: browsers send a 127.0.0.1 cookie to every port, and
// two shells running at once must not overwrite each other's.
std::string token_cookie_name(uint16_t port);
// "NAME=TOKEN; Path=/; HttpOnly; SameSite=Strict".
std::string token_cookie(uint16_t port, std::string_view token);

// A request target split at "?"; both parts stay percent-encoded.
struct RequestTarget {
  std::string_view path;
  std::string_view query;
};
RequestTarget split_target(std::string_view target);

// The first value of `name` in a form-encoded query, decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// The value of the cookie `name` in a Cookie header ("a=1; b=2").
std::optional<std::string_view> cookie_value(std::string_view cookie_header, std::string_view name);

// Whether the target's query carries `token`.
bool query_has_token(std::string_view token, std::string_view target);

// Whether a request with this target and Cookie header carries `token`, by query or by cookie.
bool request_has_token(std::string_view token, uint16_t port, std::string_view target,
                       const std::optional<std::string>& cookie_header);

}  // namespace sondrel::shell::browser
