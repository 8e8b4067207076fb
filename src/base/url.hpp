#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace sondrel {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// RFC 3986: the unreserved characters (letters, digits, "-", ".", "_", "~") stay, every other
// byte becomes "%XX" with upper-case hex digits.
std::string percent_encode(std::string_view bytes);

// "%" and two hex digits become that byte; a "%" without them stays as it is, and so does "+".
// The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded, as browsers write it: letters, digits, "*", "-", ".", "_"
// stay, a space becomes "+", every other byte "%XX".
std::string form_encode(std::string_view bytes);

// "k1=v1&k2=v2" in the given order, every key and value form-encoded.
std::string build_form_query(const QueryPairs& pairs);

// The pairs of a form-encoded query in order: split at "&" (empty pieces skipped), name and value
// split at the first "=" (no "=" gives an empty value), "+" read as a space, percent escapes
// decoded, and the bytes read as UTF-8 with invalid sequences replaced by U+FFFD.
QueryPairs parse_form_query(std::string_view query);

// An absolute URL in parts. `query` and `fragment` are kept encoded, without "?" and "#"; they are
// absent when the URL has no "?" or "#", and empty when it has one with nothing after it. User
// name and password are not carried.
struct Url {
  std::string scheme;
  std::string host;                   // an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;  // only when the URL names one
  std::string path;                   // "/" at least
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  friend bool operator==(const Url&, const Url&) = default;
};

// Parses through libcurl's URL API: a scheme is required, any scheme is accepted, "." and ".."
// path segments are resolved, and white space or control characters are refused.
Result<Url> parse_url(std::string_view text);

// scheme://host[:port]path[?query][#fragment]
std::string format_url(const Url& url);

// Whether `host` is an address of this machine's loopback: IPv4 127.x.x.x, or ::1 with or without
// the brackets a URL puts round it. A name such as "localhost" is not: a name can resolve anywhere.
bool is_loopback_ip_literal(std::string_view host);

}  // namespace sondrel
