#include "base/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace sondrel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kInvalidUtf8 = "invalid UTF-8";
constexpr std::string_view kInvalidUtf16 = "invalid UTF-16";

// The character at `i`, moving `i` past it; negative for an invalid sequence, which is skipped
// as one maximal ill-formed subsequence.
UChar32 next_char(std::string_view text, size_t& i) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t length = text.size();
  UChar32 c;
  U8_NEXT(bytes, i, length, c);
  return c;
}

UChar32 previous_char(std::string_view text, size_t& i) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t offset = static_cast<int32_t>(i);
  UChar32 c;
  U8_PREV(bytes, 0, offset, c);
  i = static_cast<size_t>(offset);
  return c;
}

bool is_whitespace_at(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

[[noreturn]] void icu_failed(const char* what, UErrorCode status) {
  std::fprintf(stderr, "ICU %s failed: %s\n", what, u_errorName(status));
  std::abort();
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    if (next_char(bytes, i) < 0) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t start = i;
    if (next_char(bytes, i) < 0) {
      append_utf8(out, kReplacement);
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

Result<std::u16string> utf8_to_utf16(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    UChar32 c = next_char(text, i);
    if (c < 0) return make_error(std::string(kInvalidUtf8));
    if (U_IS_BMP(c)) {
      units += static_cast<char16_t>(c);
    } else {
      units += static_cast<char16_t>(U16_LEAD(c));
      units += static_cast<char16_t>(U16_TRAIL(c));
    }
  }
  return units;
}

namespace {

template <bool kStrict>
Result<std::string> decode_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size();) {
    UChar32 c;
    U16_NEXT(units.data(), i, units.size(), c);
    if (U_IS_SURROGATE(c)) {
      if (kStrict) return make_error(std::string(kInvalidUtf16));
      c = kReplacement;
    }
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace

Result<std::string> utf16_to_utf8(std::u16string_view units) { return decode_utf16<true>(units); }

std::string utf16_to_utf8_lossy(std::u16string_view units) { return *decode_utf16<false>(units); }

std::u32string to_scalars(std::string_view text) {
  std::u32string scalars;
  scalars.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    UChar32 c = next_char(text, i);
    scalars += c < 0 ? kReplacement : static_cast<char32_t>(c);
  }
  return scalars;
}

std::string from_scalars(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) append_utf8(out, c);
  return out;
}

void append_utf8(std::string& out, char32_t scalar) {
  if (scalar > 0x10FFFF || U_IS_SURROGATE(scalar)) scalar = kReplacement;
  uint8_t bytes[U8_MAX_LENGTH];
  size_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, scalar);
  out.append(reinterpret_cast<const char*>(bytes), length);
}

bool is_char_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  return !U8_IS_TRAIL(static_cast<uint8_t>(text[offset]));
}

bool is_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }

bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_uppercase(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }

bool is_lowercase(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }

std::string_view trim_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    if (!is_whitespace_at(next_char(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t previous = end;
    if (!is_whitespace_at(previous_char(text, previous))) break;
    end = previous;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    bool blank = is_whitespace_at(next_char(text, i));
    if (blank && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view piece : split_whitespace(text)) {
    if (!out.empty()) out += ' ';
    out.append(piece);
  }
  return out;
}

// "" is ICU's root locale: the language-neutral mappings (no Turkish dotless i, no Lithuanian
// dot rules), final sigma included.
std::string to_lowercase(std::string_view text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) icu_failed("utf8ToLower", status);
  return out;
}

std::string to_uppercase(std::string_view text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) icu_failed("utf8ToUpper", status);
  return out;
}

std::string uppercase_first(std::string_view text) {
  size_t end = 0;
  if (!text.empty()) next_char(text, end);
  return to_uppercase(text.substr(0, end)).append(text.substr(end));
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

std::size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) next_char(text, i);
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  size_t end = 0;
  for (size_t taken = 0; taken < count && end < text.size(); ++taken) next_char(text, end);
  return text.substr(0, end);
}

std::string_view last_chars(std::string_view text, std::size_t count) {
  size_t start = text.size();
  for (size_t taken = 0; taken < count && start > 0; ++taken) previous_char(text, start);
  return text.substr(start);
}

std::string debug_quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >> 4) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace sondrel
