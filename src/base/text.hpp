#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

// Unicode text rules. Texts are UTF-8 in std::string; a "character" is a Unicode scalar value.
// Functions that take a text expect valid UTF-8; an invalid byte sequence in one counts as a
// single character that is none of the classes below.
namespace sondrel {

// Encoding. Strict conversions fail on an invalid UTF-8 sequence or an unpaired surrogate; the
// lossy ones replace each maximal invalid sequence (or each unpaired surrogate) by U+FFFD.
bool is_valid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);
Result<std::u16string> utf8_to_utf16(std::string_view text);
Result<std::string> utf16_to_utf8(std::u16string_view units);
std::string utf16_to_utf8_lossy(std::u16string_view units);

// The characters of a text, and back.
std::u32string to_scalars(std::string_view text);
std::string from_scalars(std::u32string_view scalars);
void append_utf8(std::string& out, char32_t scalar);
// True when `offset` is 0, the text's size, or the first byte of a character.
bool is_char_boundary(std::string_view text, std::size_t offset);

// Character classes, each a Unicode property.
bool is_whitespace(char32_t c);  // White_Space: 25 characters, U+0085, U+00A0, U+3000 among them
bool is_alphabetic(char32_t c);  // Alphabetic
bool is_numeric(char32_t c);     // general category Nd, Nl or No
bool is_alphanumeric(char32_t c);
bool is_uppercase(char32_t c);  // Uppercase
bool is_lowercase(char32_t c);  // Lowercase

// White space: trimming removes White_Space characters at the ends; splitting cuts at runs of
// them and never yields an empty piece.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::vector<std::string_view> split_whitespace(std::string_view text);
// The pieces of `split_whitespace` joined with single spaces.
std::string collapse_whitespace(std::string_view text);

// Full Unicode case mappings, the same in every locale: one character may become several ("ß"
// upper-cases to "SS", "İ" lower-cases to "i" + U+0307), and a capital sigma at the end of a
// word lower-cases to "ς". Invalid bytes pass through unchanged.
std::string to_lowercase(std::string_view text);
std::string to_uppercase(std::string_view text);
// The first character upper-cased by the full mapping, the rest unchanged.
std::string uppercase_first(std::string_view text);

// ASCII-only case rules: only A-Z and a-z are related, every other byte stands for itself.
std::string ascii_lowercase(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Counting and cutting by characters, never inside one.
std::size_t char_count(std::string_view text);
std::string_view first_chars(std::string_view text, std::size_t count);
std::string_view last_chars(std::string_view text, std::size_t count);

// `s` in double quotes with quotes, backslashes and control characters escaped ("\n", "\0",
// "\u{1b}"), the form in which error texts and debug lines quote a string.
std::string debug_quoted(std::string_view s);

}  // namespace sondrel
