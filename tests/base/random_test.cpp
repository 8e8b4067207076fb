#include "base/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace sondrel {
namespace {

TEST(Uuid, FormatSetsVersionAndVariantBits) {
  struct Case {
    std::array<std::uint8_t, 16> bytes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       "00010203-0405-4607-8809-0a0b0c0d0e0f"},
      {{0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78,
        0x9A},
       "abcdef12-3456-489a-bcde-f0123456789a"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_uuid_v4(c.bytes), c.text);
}

TEST(Uuid, RandomDrawsAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  std::set<char> variant_digits;
  for (int i = 0; i < 2000; ++i) {
    auto uuid = random_uuid_v4();
    ASSERT_TRUE(uuid) << uuid.error().message;
    ASSERT_EQ(uuid->size(), 36u);
    for (size_t k = 0; k < uuid->size(); ++k) {
      char c = (*uuid)[k];
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(c, '-') << *uuid;
      } else {
        ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *uuid;
      }
    }
    EXPECT_EQ((*uuid)[14], '4') << *uuid;
    ASSERT_NE(std::string_view("89ab").find((*uuid)[19]), std::string_view::npos) << *uuid;
    variant_digits.insert((*uuid)[19]);
    seen.insert(*uuid);
  }
  EXPECT_EQ(seen.size(), 2000u);
  // The two free bits of the variant digit take every value over this many draws.
  EXPECT_EQ(variant_digits.size(), 4u);
}

TEST(Random, FillsWholeBuffersOfAnySize) {
  for (size_t size : {0u, 1u, 16u, 257u, 1u << 20}) {
    auto bytes = random_bytes(size);
    ASSERT_TRUE(bytes) << size;
    ASSERT_EQ(bytes->size(), size);
    if (size >= 16) {
      // A buffer left partly unwritten would keep its zero tail.
      EXPECT_NE(bytes->substr(size - 16), std::string(16, '\0')) << size;
    }
  }
  EXPECT_NE(random_bytes(32).value(), random_bytes(32).value());
}

}  // namespace
}  // namespace sondrel
