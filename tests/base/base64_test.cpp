#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondrel {
namespace {

constexpr auto kStandard = Base64Alphabet::kStandard;
constexpr auto kUrlSafe = Base64Alphabet::kUrlSafe;
constexpr auto kPadded = Base64Padding::kPadded;
constexpr auto kUnpadded = Base64Padding::kUnpadded;

TEST(Base64, EncodesAndDecodesTheRfc4648VectorsInEveryForm) {
  struct Case {
    std::string bytes;
    std::string standard_padded;
    std::string url_unpadded;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      // Bytes that reach the two characters where the alphabets differ.
      {"\xfb\xff", "+/8=", "-_8"},
      {"\xfb\xef\xbe", "++++", "----"},
      {std::string("\xff\xff\xff\0", 4), "////AA==", "____AA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard_padded);
    std::string standard_unpadded = c.standard_padded.substr(0, c.standard_padded.find('='));
    std::string url_padded =
        c.url_unpadded + std::string(c.standard_padded.size() - standard_unpadded.size(), '=');
    struct Form {
      Base64Alphabet alphabet;
      Base64Padding padding;
      std::string text;
    };
    for (const Form& f : std::vector<Form>{{kStandard, kPadded, c.standard_padded},
                                           {kStandard, kUnpadded, standard_unpadded},
                                           {kUrlSafe, kPadded, url_padded},
                                           {kUrlSafe, kUnpadded, c.url_unpadded}}) {
      EXPECT_EQ(base64_encode(c.bytes, f.alphabet, f.padding), f.text);
      auto decoded = base64_decode(f.text, f.alphabet, f.padding);
      ASSERT_TRUE(decoded) << f.text;
      EXPECT_EQ(*decoded, c.bytes) << f.text;
    }
  }
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    bytes += static_cast<char>((i * 37 + 11) & 0xff);
    for (auto alphabet : {kStandard, kUrlSafe}) {
      for (auto padding : {kPadded, kUnpadded}) {
        std::string text = base64_encode(bytes, alphabet, padding);
        ASSERT_EQ(base64_decode(text, alphabet, padding).value_or("?"), bytes) << text;
      }
    }
  }
}

TEST(Base64, StrictDecodingRefusesNonCanonicalText) {
  struct Case {
    const char* text;
    Base64Alphabet alphabet;
    Base64Padding padding;
  };
  const std::vector<Case> cases = {
      // Padding that is missing, short, excessive, misplaced or not wanted.
      {"Zg", kStandard, kPadded},
      {"Zg=", kStandard, kPadded},
      {"Zg===", kStandard, kPadded},
      {"Z===", kStandard, kPadded},
      {"====", kStandard, kPadded},
      {"Zg==Zg==", kStandard, kPadded},
      {"Zm=v", kStandard, kPadded},
      {"Zg==", kUrlSafe, kUnpadded},
      {"Zm8=", kUrlSafe, kUnpadded},
      {"=", kUrlSafe, kUnpadded},
      // Leftover bits that are not zero.
      {"Zh==", kStandard, kPadded},
      {"Zm9=", kStandard, kPadded},
      {"Zh", kUrlSafe, kUnpadded},
      {"Zm9", kUrlSafe, kUnpadded},
      // A length that no byte count encodes to.
      {"Z", kUrlSafe, kUnpadded},
      {"Zm9vY", kUrlSafe, kUnpadded},
      // Characters outside the alphabet, white space included.
      {"-_8=", kStandard, kPadded},
      {"+/8", kUrlSafe, kUnpadded},
      {" Zg==", kStandard, kPadded},
      {"Zm9v\n", kUrlSafe, kUnpadded},
      {"Zm9v\r\n", kStandard, kPadded},
      {"Zm.v", kUrlSafe, kUnpadded},
      {"Zm\xc3\xa9v", kUrlSafe, kUnpadded},
  };
  for (const Case& c : cases) {
    auto decoded = base64_decode(c.text, c.alphabet, c.padding);
    EXPECT_FALSE(decoded) << ::testing::PrintToString(std::string(c.text));
  }
  EXPECT_FALSE(base64_decode(std::string("Zm9v\0", 5), kUrlSafe, kUnpadded));
}

TEST(Base64, ThirtyTwoBytesAreFortyThreeUrlSafeCharacters) {
  std::string key(32, '\0');
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(0xff - i * 7);
  std::string text = base64_encode(key, kUrlSafe, kUnpadded);
  EXPECT_EQ(text.size(), 43u);
  EXPECT_EQ(base64_decode(text, kUrlSafe, kUnpadded).value_or(""), key);
  // The last character carries the final four bits and two bits that must be zero.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (size_t value = 0; value < alphabet.size(); ++value) {
    std::string changed = text.substr(0, 42) + alphabet[value];
    EXPECT_EQ(base64_decode(changed, kUrlSafe, kUnpadded).has_value(), value % 4 == 0) << changed;
  }
}

}  // namespace
}  // namespace sondrel
