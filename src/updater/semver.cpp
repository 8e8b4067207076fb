#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace sondrel::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<uint64_t> read_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return make_error(std::string(what) + " is not a number");
  if (s.size() > 1 && s[0] == '0') {
    return make_error(std::string(what) + " has a leading zero");
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return make_error(std::string(what) + " is too large");
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == s.npos ? s.npos : dot - start));
    if (dot == s.npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer version;
  std::string_view rest = text;
  if (size_t plus = rest.find('+'); plus != rest.npos) {
    for (std::string_view id : split_dots(rest.substr(plus + 1))) {
      if (!is_identifier(id)) return make_error("invalid build metadata");
      version.build.emplace_back(id);
    }
    rest = rest.substr(0, plus);
  }
  if (size_t dash = rest.find('-'); dash != rest.npos) {
    for (std::string_view id : split_dots(rest.substr(dash + 1))) {
      if (!is_identifier(id)) return make_error("invalid pre-release identifier");
      if (is_digits(id) && id.size() > 1 && id[0] == '0') {
        return make_error("pre-release number has a leading zero");
      }
      version.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  std::vector<std::string_view> numbers = split_dots(rest);
  if (numbers.size() != 3) return make_error("expected MAJOR.MINOR.PATCH");
  version.major = SONDREL_TRY(read_number(numbers[0], "major version"));
  version.minor = SONDREL_TRY(read_number(numbers[1], "minor version"));
  version.patch = SONDREL_TRY(read_number(numbers[2], "patch version"));
  return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; std::is_neq(c)) return c;
  if (auto c = a.minor <=> b.minor; std::is_neq(c)) return c;
  if (auto c = a.patch <=> b.patch; std::is_neq(c)) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    bool x_num = is_digits(x), y_num = is_digits(y);
    if (x_num && y_num) {
      // Equal-length digit strings without leading zeros order as their numbers.
      if (auto c = x.size() <=> y.size(); std::is_neq(c)) return c;
      if (auto c = x <=> y; std::is_neq(c)) return c;
    } else if (x_num != y_num) {
      return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; std::is_neq(c)) {
      return c;
    }
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace sondrel::updater
