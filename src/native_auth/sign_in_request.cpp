#include "native_auth/sign_in_request.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "base/url.hpp"

namespace sondrel::native_auth {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kCallbackPath = "/auth/callback";

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

bool is_code_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool request_head_complete(std::string_view head) {
  return head.size() >= kRequestHeadLimit || head.ends_with(kHeadEnd);
}

std::optional<std::string> parse_sign_in_callback(std::string_view head,
                                                  std::string_view expected_host,
                                                  std::string_view expected_state) {
  // 1. A whole head.
  if (!is_valid_utf8(head) || head.size() < 4 || head.size() > kRequestHeadLimit ||
      !head.ends_with(kHeadEnd)) {
    return std::nullopt;
  }
  std::vector<std::string_view> lines = split(head, "\r\n");
  // 2. "GET {target} HTTP/1.1", single spaces.
  std::vector<std::string_view> fields = split(lines[0], " ");
  if (fields.size() != 3 || fields[0] != "GET" || fields[2] != "HTTP/1.1") return std::nullopt;
  std::string_view target = fields[1];
  // 3. The callback path with a query.
  if (target.size() <= 14 || !target.starts_with(kCallbackPath) ||
      target[kCallbackPath.size()] != '?') {
    return std::nullopt;
  }
  // 4. Headers.
  std::optional<std::string_view> host;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "host")) {
      if (host) return std::nullopt;
      host = value;
    } else if (iequals(name, "content-length")) {
      if (value != "0") return std::nullopt;
    } else if (iequals(name, "transfer-encoding")) {
      return std::nullopt;
    }
  }
  // 5. The listener's own address.
  if (!host || *host != expected_host) return std::nullopt;
  // 6. A URL of exactly the callback path, without fragment.
  Result<Url> url = parse_url("http://" + std::string(*host) + std::string(target));
  if (!url || url->path != kCallbackPath || url->fragment || !url->query) return std::nullopt;
  // 7-8. Exactly the state and the code.
  QueryPairs pairs = parse_form_query(*url->query);
  if (pairs.size() != 2) return std::nullopt;
  const std::string* code = nullptr;
  size_t states = 0;
  size_t codes = 0;
  for (const auto& [name, value] : pairs) {
    if (name == "state") {
      ++states;
      if (value != expected_state) return std::nullopt;
    } else if (name == "code") {
      ++codes;
      code = &value;
    }
  }
  if (states != 1 || codes != 1) return std::nullopt;
  // 9. The code's form.
  if (code->empty() || code->size() > kAuthorizationCodeMaxLength ||
      !std::all_of(code->begin(), code->end(), is_code_character)) {
    return std::nullopt;
  }
  return *code;
}

}  // namespace sondrel::native_auth
