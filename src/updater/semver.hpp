#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace sondrel::updater {

// A version by Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH, an optional pre-release after "-"
// and optional build metadata after "+".
struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // kept, but never part of the order

  // Strict: no "v" prefix, no leading zeros in numbers, nothing missing or empty.
  static Result<SemVer> parse(std::string_view text);
};

// Precedence order: numbers first, then a pre-release is lower than the release itself, and
// pre-release identifiers compare numerically when numeric (and below any alphanumeric one),
// lexically in ASCII otherwise, a shorter list being lower when it is a prefix. Build metadata
// is ignored, so 1.0.16+a and 1.0.16+b are equal here.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace sondrel::updater
