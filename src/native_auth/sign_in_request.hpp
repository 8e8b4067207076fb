#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The strict check of the one request a browser sign-in's loopback listener takes, kept apart
// from the listener so that it builds and runs without a socket or a runtime.
namespace sondrel::native_auth {

inline constexpr size_t kRequestHeadLimit = 8192;
inline constexpr size_t kAuthorizationCodeMaxLength = 2048;

// Whether a head read a byte at a time is done: it ends with the empty line, or has reached the
// 8192-byte limit without one.
bool request_head_complete(std::string_view head);

// The authorization code of a redirect request head, when the head is a GET of
// "/auth/callback?..." over HTTP/1.1 with exactly one Host equal to `expected_host`, no body, and
// a query of exactly one "state" equal to `expected_state` and one "code" of 1 to 2048 of
// A-Z a-z 0-9 "." "_" "-"; none otherwise.
std::optional<std::string> parse_sign_in_callback(std::string_view head,
                                                  std::string_view expected_host,
                                                  std::string_view expected_state);

}  // namespace sondrel::native_auth
