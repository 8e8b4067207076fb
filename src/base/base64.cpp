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
  std::string_view chars = chars_of(alphabet);
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) -> std::uint32_t { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    text += chars[group >> 18];
    text += chars[(group >> 12) & 0x3f];
    text += chars[(group >> 6) & 0x3f];
    text += chars[group & 0x3f];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    text += chars[group >> 18];
    text += chars[(group >> 12) & 0x3f];
    if (rest == 2) text += chars[(group >> 6) & 0x3f];
    if (padding == Base64Padding::kPadded) text.append(3 - rest, '=');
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
