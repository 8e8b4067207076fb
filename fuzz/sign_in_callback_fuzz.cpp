// Feeds the raw bytes of a request to the sign-in listener's head reader, a byte at a time as the
// listener takes them, then to the strict callback check. Whatever the check accepts must be
// refused for another state or another host, and a plain redirect with the accepted code must
// give that code back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native_auth/sign_in_request.hpp"

namespace sondrel::native_auth {
namespace {

constexpr std::string_view kHost = "127.0.0.1:5000";
constexpr std::string_view kState = "c3RhdGUtb2YtdGhlLWF0dGVtcHQtZm9yLXRoZS10ZXN0";

void require(bool condition) {
  if (!condition) __builtin_trap();
}

bool is_code_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace
}  // namespace sondrel::native_auth

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sondrel::native_auth;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string head;
  while (!request_head_complete(head)) {
    if (head.size() == bytes.size()) return 0;  // the stream ended first: no head
    head += bytes[head.size()];
  }
  // The reader stops at the first empty line, or at the limit when none came.
  size_t empty_line = head.find("\r\n\r\n");
  require(head.size() <= kRequestHeadLimit);
  require(empty_line == std::string::npos ? head.size() == kRequestHeadLimit
                                          : empty_line + 4 == head.size());

  std::optional<std::string> code = parse_sign_in_callback(head, kHost, kState);
  if (!code) return 0;
  require(!code->empty() && code->size() <= kAuthorizationCodeMaxLength);
  require(std::all_of(code->begin(), code->end(), is_code_character));
  require(!parse_sign_in_callback(head, kHost, "c3RhdGUtb2YtYW5vdGhlci1hdHRlbXB0"));
  require(!parse_sign_in_callback(head, "127.0.0.1:5001", kState));

  std::string plain = "GET /auth/callback?state=" + std::string(kState) + "&code=" + *code +
                      " HTTP/1.1\r\nHost: " + std::string(kHost) + "\r\n\r\n";
  require(parse_sign_in_callback(plain, kHost, kState) == code);
  return 0;
}
