#include "app/env_file.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sondrel::app {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view s) {
  size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

bool is_key(std::string_view key) {
  if (key.empty() || std::isdigit(static_cast<unsigned char>(key[0]))) return false;
  for (char c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return false;
  }
  return true;
}

// The value after "=", or none when it is malformed.
std::optional<std::string> parse_value(std::string_view raw) {
  std::string_view v = trim(raw);
  if (v.empty()) return std::string();
  char quote = v[0];
  if (quote == '\'' || quote == '"') {
    std::string out;
    size_t i = 1;
    for (; i < v.size() && v[i] != quote; ++i) {
      char c = v[i];
      if (quote == '"' && c == '\\' && i + 1 < v.size()) {
        char e = v[++i];
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'r':
            out += '\r';
            break;
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          default:
            out += '\\';
            out += e;
            break;
        }
        continue;
      }
      out += c;
    }
    if (i >= v.size()) return std::nullopt;  // unterminated quote
    std::string_view rest = trim(v.substr(i + 1));
    if (!rest.empty() && rest[0] != '#') return std::nullopt;
    return out;
  }
  size_t comment = v.find(" #");
  if (comment == std::string_view::npos) comment = v.find("\t#");
  if (comment != std::string_view::npos) v = trim(v.substr(0, comment));
  return std::string(v);
}

}  // namespace

EnvFile parse_env_file(std::string_view text) {
  EnvFile file;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view body = trim(line);
    if (body.empty() || body[0] == '#') continue;
    if (body.substr(0, 7) == "export ") body = trim(body.substr(7));
    size_t eq = body.find('=');
    if (eq == std::string_view::npos) return file;
    std::string_view key = trim(body.substr(0, eq));
    if (!is_key(key)) return file;
    std::optional<std::string> value = parse_value(body.substr(eq + 1));
    if (!value) return file;
    file.pairs.emplace_back(std::string(key), std::move(*value));
  }
  file.complete = true;
  return file;
}

EnvTarget process_environment() {
  return EnvTarget{
      [](const std::string& name) { return std::getenv(name.c_str()) != nullptr; },
      [](const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 0);
      },
  };
}

EnvLoadResult load_env_local(const std::filesystem::path& cwd, const EnvTarget& target) {
  EnvLoadResult result;
  for (const std::filesystem::path& path : {cwd / ".env.local", cwd / ".." / ".env.local"}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      result.loaded = false;
      continue;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
      result.loaded = false;
      continue;
    }
    EnvFile file = parse_env_file(buffer.str());
    for (const auto& [name, value] : file.pairs) {
      if (target.is_set(name)) continue;
      target.set(name, value);
      result.set_from_file.insert(name);
    }
    result.loaded = file.complete;
    if (file.complete) break;
  }
  return result;
}

}  // namespace sondrel::app
