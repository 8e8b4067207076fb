#include "shell/browser/page_token.hpp"

#include <openssl/crypto.h>

#include "base/random.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace sondrel::shell::browser {

Result<std::string> make_page_token() {
  const std::string bytes = SONDREL_TRY(random_bytes(32));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0x0f]);
  }
  return hex;
}

bool token_matches(std::string_view expected, std::string_view given) {
  if (expected.empty() || expected.size() != given.size()) return false;
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

std::string token_cookie_name(uint16_t port) { return "sondrel-token-" + std::to_string(port); }

std::string token_cookie(uint16_t port, std::string_view token) {
  return token_cookie_name(port) + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Strict";
}

RequestTarget split_target(std::string_view target) {
  size_t question = target.find('?');
  if (question == std::string_view::npos) return {target, {}};
  std::string_view path = target.substr(0, question);
  std::string_view query = target.substr(question + 1);
  // A fragment never reaches a server, but a hand-made request may still carry one.
  query = query.substr(0, query.find('#'));
  return {path, query};
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  for (auto& [key, value] : parse_form_query(query)) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

std::optional<std::string_view> cookie_value(std::string_view cookie_header,
                                             std::string_view name) {
  while (!cookie_header.empty()) {
    size_t semicolon = cookie_header.find(';');
    std::string_view pair = trim(cookie_header.substr(0, semicolon));
    cookie_header = semicolon == std::string_view::npos ? std::string_view{}
                                                        : cookie_header.substr(semicolon + 1);
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    if (trim(pair.substr(0, equals)) == name) return trim(pair.substr(equals + 1));
  }
  return std::nullopt;
}

bool query_has_token(std::string_view token, std::string_view target) {
  std::optional<std::string> given = query_value(split_target(target).query, "token");
  return given && token_matches(token, *given);
}

bool request_has_token(std::string_view token, uint16_t port, std::string_view target,
                       const std::optional<std::string>& cookie_header) {
  if (query_has_token(token, target)) return true;
  if (cookie_header) {
    if (std::optional<std::string_view> given =
            cookie_value(*cookie_header, token_cookie_name(port))) {
      return token_matches(token, *given);
    }
  }
  return false;
}

}  // namespace sondrel::shell::browser
