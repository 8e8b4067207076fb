#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sondrel::testing {

// What sondrel-test-child's "report" mode wrote about itself: its arguments in order, and every
// other line as a field by its first word ("pid", "fd0", "cwd", "env:NAME", ...).
struct ChildReport {
  std::map<std::string, std::string> fields;
  std::vector<std::string> args;
};

std::optional<ChildReport> read_child_report(const std::string& path);

}  // namespace sondrel::testing
