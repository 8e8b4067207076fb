#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sondrel::app {

// One parsed ".env.local": the pairs in file order up to the first malformed line, and whether
// the whole file was read.
struct EnvFile {
  std::vector<std::pair<std::string, std::string>> pairs;
  bool complete = false;
};

// Lines are `KEY=VALUE`, optionally prefixed with "export ". Blank lines and lines starting
// with "#" are skipped. A value is taken literally in single quotes; in double quotes "\n",
// "\t", "\"" and "\\" are unescaped; unquoted, it ends at " #" and is trimmed. A key is letters,
// digits, "_" and "." and does not start with a digit. Anything else is malformed and ends the
// file.
EnvFile parse_env_file(std::string_view text);

// Where loaded pairs go: only variables not already set are written.
struct EnvTarget {
  std::function<bool(const std::string& name)> is_set;
  std::function<void(const std::string& name, const std::string& value)> set;
};
EnvTarget process_environment();

struct EnvLoadResult {
  bool loaded = false;                  // the last file attempted loaded completely
  std::set<std::string> set_from_file;  // variables that now hold a value from a file
};

// Loads "<cwd>/.env.local", and when that fails for any reason (missing, unreadable, malformed)
// "<cwd>/../.env.local" as well. Pairs set before a malformed line stay set.
EnvLoadResult load_env_local(const std::filesystem::path& cwd, const EnvTarget& target);

}  // namespace sondrel::app
