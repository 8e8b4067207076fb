// Feeds the raw bytes of a request to the fixed-port listener as its one read takes them. An
// accepted target must keep the callback path, a plain request for it must give the same target
// back, and the same request for another host must be refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native_auth/fixed_port_request.hpp"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

std::string request_for(std::string_view target, std::string_view host) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sondrel::native_auth;
  std::string_view read(reinterpret_cast<const char*>(data), size);
  read = read.substr(0, kFixedPortReadLimit);
  std::optional<std::string> target = fixed_port_callback_target(read);
  if (!target) return 0;
  require(target->substr(0, target->find('?')) == "/auth/callback");
  require(target->find(' ') == std::string::npos && target->find("\r\n") == std::string::npos);
  require(fixed_port_callback_target(request_for(*target, "127.0.0.1:17632")) == target);
  require(!fixed_port_callback_target(request_for(*target, "localhost:17632")));
  return 0;
}
