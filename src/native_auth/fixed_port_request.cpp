#include "native_auth/fixed_port_request.hpp"

namespace sondrel::native_auth {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<std::string> fixed_port_callback_target(std::string_view head) {
  size_t line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view line = head.substr(0, line_end);
  size_t first = line.find(' ');
  size_t second = line.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  if (method != "GET" || !line.substr(second + 1).starts_with("HTTP/1.")) return std::nullopt;
  if (target.substr(0, target.find('?')) != "/auth/callback") return std::nullopt;
  std::optional<std::string_view> host;
  size_t at = line_end + 2;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    std::string_view header = head.substr(at, end - at);
    at = end + 2;
    size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    if (iequals(header.substr(0, colon), "host")) {
      if (host) return std::nullopt;
      host = trim(header.substr(colon + 1));
    }
  }
  if (!host || *host != "127.0.0.1:17632") return std::nullopt;
  return std::string(target);
}

}  // namespace sondrel::native_auth
