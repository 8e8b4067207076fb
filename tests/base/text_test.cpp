#include "base/text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace sondrel {
namespace {

std::string shown(std::string_view s) { return ::testing::PrintToString(std::string(s)); }

TEST(Text, Utf8AndUtf16RoundTrip) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {"", u""},
      {"abc", u"abc"},
      {"\u00e9", u"\u00e9"},
      {"\u20ac", u"\u20ac"},
      {"\ufffd", u"\ufffd"},
      {"\U0001f600", std::u16string{0xD83D, 0xDE00}},
      {"a\U00010348z", std::u16string{u'a', 0xD800, 0xDF48, u'z'}},
      {"\U0010ffff", std::u16string{0xDBFF, 0xDFFF}},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(is_valid_utf8(c.utf8)) << shown(c.utf8);
    EXPECT_EQ(utf8_to_utf16(c.utf8).value_or(u"?"), c.utf16) << shown(c.utf8);
    EXPECT_EQ(utf16_to_utf8(c.utf16).value_or("?"), c.utf8) << shown(c.utf8);
    EXPECT_EQ(utf16_to_utf8_lossy(c.utf16), c.utf8) << shown(c.utf8);
    EXPECT_EQ(utf8_lossy(c.utf8), c.utf8) << shown(c.utf8);
    EXPECT_EQ(from_scalars(to_scalars(c.utf8)), c.utf8) << shown(c.utf8);
  }
  EXPECT_EQ(to_scalars("a\U0001f600"), U"a\U0001F600");
}

TEST(Text, InvalidUtf8IsRefusedOrReplacedPerMaximalSequence) {
  const std::string r = "\ufffd";
  struct Case {
    std::string bytes;
    std::string lossy;
  };
  const std::vector<Case> cases = {
      {"\xff", r},
      {"a\x80z", "a" + r + "z"},
      {"\xc0\x80", r + r},                  // overlong
      {"\xe0\x80\x80", r + r + r},          // overlong, the lead alone is the maximal part
      {"\xed\xa0\x80", r + r + r},          // an encoded surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xe2\x82", r},                      // cut short
      {"\xf0\x9f\x98", r},                  // cut short
      {std::string("\xe2\x82") + "A", r + "A"},
      {"\xf0\x9f\x98\xf0\x9f\x98\x80", r + "\U0001f600"},
      {"\xc3", r},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(is_valid_utf8(c.bytes)) << shown(c.bytes);
    EXPECT_FALSE(utf8_to_utf16(c.bytes)) << shown(c.bytes);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << shown(c.bytes);
  }
}

TEST(Text, UnpairedSurrogatesAreRefusedOrReplaced) {
  const std::string r = "\ufffd";
  struct Case {
    std::u16string units;
    std::string lossy;
  };
  const std::vector<Case> cases = {
      {std::u16string{0xD83D}, r},
      {std::u16string{0xDE00}, r},
      {std::u16string{u'a', 0xD83D, u'b'}, "a" + r + "b"},
      {std::u16string{0xDE00, 0xD83D}, r + r},
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, r + "\U0001f600"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(utf16_to_utf8(c.units)) << c.lossy;
    EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.lossy);
  }
}

TEST(Text, WhiteSpaceIsExactlyTheUnicodeWhiteSpaceSet) {
  const std::set<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                       0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000};
  std::set<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_whitespace(c)) found.insert(c);
  }
  EXPECT_EQ(found, expected);
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::string start;
    std::string end;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {" \t\r\n ", "", "", ""},
      {"\u00a0a b\u3000", "a b", "a b\u3000", "\u00a0a b"},
      {"\u0085x\u2028", "x", "x\u2028", "\u0085x"},
      {"\v\fx\u202f\u205f", "x", "x\u202f\u205f", "\v\fx"},
      // Not white space: zero-width space, byte-order mark, Mongolian vowel separator, U+001F.
      {"\u200bx\ufeff", "\u200bx\ufeff", "\u200bx\ufeff", "\u200bx\ufeff"},
      {"\xe1\xa0\x8ex\x1f", "\xe1\xa0\x8ex\x1f", "\xe1\xa0\x8ex\x1f", "\xe1\xa0\x8ex\x1f"},
      {"  caf\u00e9  ", "caf\u00e9", "caf\u00e9  ", "  caf\u00e9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim(c.text), c.trimmed) << shown(c.text);
    EXPECT_EQ(trim_start(c.text), c.start) << shown(c.text);
    EXPECT_EQ(trim_end(c.text), c.end) << shown(c.text);
  }
}

TEST(Text, SplitsAndCollapsesAtRunsOfWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<std::string_view> pieces;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \u3000 ", {}},
      {"one", {"one"}},
      {"  a\u00a0\u00a0b\u3000c\n", {"a", "b", "c"}},
      {"Dana\tSmith", {"Dana", "Smith"}},
      {"\u200b \u200b", {"\u200b", "\u200b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_whitespace(c.text), c.pieces) << shown(c.text);
    std::string joined;
    for (std::string_view piece : c.pieces)
      joined += (joined.empty() ? "" : " ") + std::string(piece);
    EXPECT_EQ(collapse_whitespace(c.text), joined) << shown(c.text);
  }
}

TEST(Text, FullUnicodeCaseMappings) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"Hello, World 1", "hello, world 1", "HELLO, WORLD 1"},
      {"\u00c0\u00c9\u00ce", "\u00e0\u00e9\u00ee", "\u00c0\u00c9\u00ce"},
      // "İ" lower-cases to "i" and a combining dot; "i" upper-cases to plain "I".
      {"\u0130i", "i\u0307i", "\u0130I"},
      // "ß" has no single upper-case letter.
      {"stra\u00dfe", "stra\u00dfe", "STRASSE"},
      {"\ufb01", "\ufb01", "FI"},       // ligature fi
      {"\u0149", "\u0149", "\u02bcN"},  // ŉ
      {"\u212a", "k", "\u212a"},        // Kelvin sign
      // A capital sigma ends a word as "ς", elsewhere "σ".
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2", "\u03a3\u0391\u03a3"},
      {"\u03a3", "\u03c3", "\u03a3"},
      {"\u03a3\u0391\u03a3 x", "\u03c3\u03b1\u03c2 x", "\u03a3\u0391\u03a3 X"},
      {"\U00010400", "\U00010428", "\U00010400"},  // Deseret, astral
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lowercase(c.text), c.lower) << shown(c.text);
    EXPECT_EQ(to_uppercase(c.text), c.upper) << shown(c.text);
  }
}

TEST(Text, UppercasesOnlyTheFirstCharacter) {
  struct Case {
    std::string text;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"meeting notes", "Meeting notes"},
      {"\u00e9clair \u00e9t\u00e9", "\u00c9clair \u00e9t\u00e9"},
      {"\u00dfab", "SSab"},
      // Upper case, not title case: "ǆ" becomes "Ǆ", not "ǅ".
      {"\u01c6emal", "\u01c4emal"},
      {"1st place", "1st place"},
      {"Already", "Already"},
  };
  for (const Case& c : cases) EXPECT_EQ(uppercase_first(c.text), c.out) << shown(c.text);
}

TEST(Text, AsciiCaseRulesLeaveOtherBytesAlone) {
  EXPECT_EQ(ascii_lowercase("D\u00c9J\u00c0 VU \u0130"), "d\u00c9j\u00c0 vu \u0130");
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"Dana", "dANA", true},      {"", "", true},           {"s1", "S1", true},
      {"\u00e9", "\u00c9", false}, {"Dana", "Dana ", false}, {"stra\u00dfe", "STRASSE", false},
      {"[", "{", false},           {"@", "`", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(Text, CharacterClasses) {
  struct Case {
    char32_t c;
    bool alphabetic, numeric, upper, lower;
  };
  const std::vector<Case> cases = {
      {U'a', true, false, false, true},        {U'Q', true, false, true, false},
      {U'\u00e9', true, false, false, true},   {U'\u00c9', true, false, true, false},
      {U'\u00df', true, false, false, true},   {U'\u4e2d', true, false, false, false},
      {U'\u00aa', true, false, false, true},   {U'7', false, true, false, false},
      {U'\u0663', false, true, false, false},  // Arabic-Indic three, Nd
      {U'\u216b', true, true, true, false},    // Roman numeral twelve, Nl
      {U'\u00bd', false, true, false, false},  // one half, No
      {U'\'', false, false, false, false},     {U'_', false, false, false, false},
      {U'\u2019', false, false, false, false}, {U' ', false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
    EXPECT_EQ(is_alphanumeric(c.c), c.alphabetic || c.numeric);
    EXPECT_EQ(is_uppercase(c.c), c.upper);
    EXPECT_EQ(is_lowercase(c.c), c.lower);
  }
}

TEST(Text, CountsAndCutsByCharacters) {
  const std::string text = "h\u00e9llo\U0001f600!";  // h é l l o 😀 !
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count(text), 7u);
  EXPECT_EQ(char_count("e\u0301"), 2u);  // a combining accent is a character of its own
  struct Case {
    size_t count;
    std::string first;
    std::string last;
  };
  const std::vector<Case> cases = {
      {0, "", ""},
      {2, "h\u00e9", "\U0001f600!"},
      {6, "h\u00e9llo\U0001f600", "\u00e9llo\U0001f600!"},
      {7, text, text},
      {100, text, text},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_chars(text, c.count), c.first) << c.count;
    EXPECT_EQ(last_chars(text, c.count), c.last) << c.count;
  }
  std::vector<bool> boundaries;
  for (size_t i = 0; i <= text.size() + 1; ++i) boundaries.push_back(is_char_boundary(text, i));
  EXPECT_EQ(boundaries, (std::vector<bool>{true, true, false, true, true, true, true, false, false,
                                           false, true, true, false}));
}

}  // namespace
}  // namespace sondrel
