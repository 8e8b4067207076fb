#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "base/files.hpp"

namespace sondrel {

Result<void> fill_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error(errno));
    }
    out = out.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  SONDREL_TRY(fill_random(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())));
  return bytes;
}

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

Result<std::string> random_uuid_v4() {
  std::array<std::uint8_t, 16> bytes;
  SONDREL_TRY(fill_random(bytes));
  return format_uuid_v4(bytes);
}

}  // namespace sondrel
