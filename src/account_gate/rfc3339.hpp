#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace sondrel::account_gate {

// An RFC 3339 date-time ("2030-01-02T03:04:05.678Z", "2030-01-02t03:04:05+01:00") as the instant
// it names; nothing for any other text. Fractions finer than a nanosecond are cut off.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace sondrel::account_gate
