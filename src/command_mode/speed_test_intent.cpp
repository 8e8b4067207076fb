#include "command_mode/speed_test_intent.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <string>
#include <vector>

namespace sondrel::command_mode {
namespace {

constexpr size_t kMaxWords = 8;
constexpr std::array<std::string_view, 2> kDirectPhrases = {"speed test", "speedtest"};
constexpr std::array<std::string_view, 6> kNetworkWords = {"internet",   "wifi",    "wi fi",
                                                           "connection", "network", "bandwidth"};
constexpr std::array<std::string_view, 3> kSpeedWords = {"speed", "fast", "bandwidth"};
constexpr std::array<std::string_view, 7> kTestWords = {
    "test", "check", "measure", "how fast", "what s my", "whats my", "what is my"};

bool is_word_character(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

template <size_t N>
bool contains_any(const std::string& text, const std::array<std::string_view, N>& entries) {
  for (std::string_view entry : entries) {
    if (text.find(entry) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool is_speed_test_request(std::string_view instruction) {
  // Malformed UTF-8 reads as U+FFFD, which separates words like any other symbol.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(instruction.data(), static_cast<int32_t>(instruction.size())));
  // The root locale: full case mapping without a language's special rules.
  text.toLower(icu::Locale::getRoot());

  std::vector<std::string> words;
  icu::UnicodeString word;
  auto end_word = [&] {
    if (word.isEmpty()) return;
    words.emplace_back();
    word.toUTF8String(words.back());
    word.remove();
  };
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    UChar32 c = text.char32At(i);
    if (is_word_character(c)) {
      word.append(c);
    } else {
      end_word();
    }
  }
  end_word();
  if (words.size() > kMaxWords) return false;

  std::string normalised;
  for (const std::string& w : words) {
    if (!normalised.empty()) normalised += ' ';
    normalised += w;
  }
  if (contains_any(normalised, kDirectPhrases)) return true;
  return contains_any(normalised, kNetworkWords) && contains_any(normalised, kSpeedWords) &&
         contains_any(normalised, kTestWords);
}

}  // namespace sondrel::command_mode
