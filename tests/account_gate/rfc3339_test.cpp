#include "account_gate/rfc3339.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace sondrel::account_gate {
namespace {

TEST(ParseRfc3339, ReadsDateTimesWithOffsetsAndRefusesTheRest) {
  using std::chrono::nanoseconds;
  // 2030-01-02T03:04:05Z in nanoseconds since 1970.
  const int64_t base = 1893553445'000'000'000;
  struct Case {
    const char* text;
    std::optional<int64_t> ns;
  };
  const std::vector<Case> cases = {
      {"2030-01-02T03:04:05Z", base},
      {"2030-01-02t03:04:05z", base},
      {"2030-01-02T04:34:05+01:30", base},
      {"2030-01-01T23:04:05-04:00", base},
      {"2030-01-02T03:04:05.5Z", base + 500'000'000},
      {"2030-01-02T03:04:05.123456789123Z", base + 123'456'789},
      {"2030-01-02T03:04:60Z", base + 55'000'000'000},  // a leap second
      {"2030-01-02T03:04:05", std::nullopt},
      {"2030-01-02 03:04:05Z", std::nullopt},
      {"2030-01-02T03:04:05.Z", std::nullopt},
      {"2030-01-02T03:04:05+0100", std::nullopt},
      {"2030-02-30T03:04:05Z", std::nullopt},
      {"2030-01-02T24:00:00Z", std::nullopt},
      {"2030-1-02T03:04:05Z", std::nullopt},
      {"2030-01-02T03:04:05Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::chrono::system_clock::time_point> got = parse_rfc3339(c.text);
    ASSERT_EQ(got.has_value(), c.ns.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::chrono::duration_cast<nanoseconds>(got->time_since_epoch()).count(), *c.ns)
          << c.text;
    }
  }
}

}  // namespace
}  // namespace sondrel::account_gate
