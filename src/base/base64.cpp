#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace sondrel {

namespace {

constexpr std::string_view kInvalidBase64 = "invalid base64";

constexpr std::string_view kStandardChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafeChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::string_view chars_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kStandard ? kStandardChars : kUrlSafeChars;
}

// 0xff marks a byte outside the alphabet.
constexpr std::array<std::uint8_t, 256> decode_table(std::string_view chars) {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = 0xff;
  for (size_t i = 0; i < chars.size(); ++i) {
    table[static_cast<unsigned char>(chars[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kStandardTable = decode_table(kStandardChars);
constexpr auto kUrlSafeTable = decode_table(kUrlSafeChars);

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  const char* chars = chars_of(alphabet).data();
  const size_t whole = bytes.size() / 3;
  const size_t rest = bytes.size() - whole * 3;
  size_t length = whole * 4;
  if (rest > 0) length += padding == Base64Padding::kPadded ? 4 : rest + 1;
  // Written through a pointer into a sized string: audio bodies are megabytes, and appending a
  // character at a time checks the capacity at every one.
  std::string text(length, '\0');
  char* out = text.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t g = 0; g < whole; ++g, in += 3, out += 4) {
    std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    out[0] = chars[group >> 18];
    out[1] = chars[(group >> 12) & 0x3f];
    out[2] = chars[(group >> 6) & 0x3f];
    out[3] = chars[group & 0x3f];
  }
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{in[0]} << 16 | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0);
    *out++ = chars[group >> 18];
    *out++ = chars[(group >> 12) & 0x3f];
    if (rest == 2) *out++ = chars[(group >> 6) & 0x3f];
    if (padding == Base64Padding::kPadded) {
      for (size_t k = rest; k < 3; ++k) *out++ = '=';
    }
  }
  return text;
}

Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                  Base64Padding padding) {
  if (padding == Base64Padding::kPadded) {
    if (text.size() % 4 != 0) return make_error(std::string(kInvalidBase64));
    size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    text.remove_suffix(pads);
  }
  // One leftover character carries only six bits: no byte count encodes to that.
  if (text.size() % 4 == 1) return make_error(std::string(kInvalidBase64));

  const auto& table = alphabet == Base64Alphabet::kStandard ? kStandardTable : kUrlSafeTable;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    std::uint8_t value = table[static_cast<unsigned char>(c)];
    if (value == 0xff) return make_error(std::string(kInvalidBase64));
    bits = (bits << 6) | value;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes += static_cast<char>((bits >> bit_count) & 0xff);
    }
  }
  if ((bits & ((1u << bit_count) - 1)) != 0) return make_error(std::string(kInvalidBase64));
  return bytes;
}

}  // namespace sondrel
