#include "dictation_timing/sip_hash.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sondrel::dictation_timing {
namespace {

// Key 00..0f, messages 00, 00 01, ... as in the SipHash paper's reference vectors.
const SipKey kReferenceKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
  return out;
}

TEST(SipHash, TwoFourRoundsMatchTheReferenceVectors) {
  struct Case {
    size_t length;
    uint64_t hash;
  };
  for (auto [length, hash] : std::vector<Case>{{0, 0x726fdb47dd0e0e31ULL},
                                               {1, 0x74f839c593dc67fdULL},
                                               {7, 0xab0200f58b01d137ULL},
                                               {8, 0x93f5f5799a932462ULL},
                                               {15, 0xa129ca6149be45e5ULL},
                                               {16, 0x3f2acc7f57c29bdbULL}}) {
    EXPECT_EQ(sip_hash(kReferenceKey, counting_bytes(length), 2, 4), hash) << length;
  }
}

TEST(SipHash, OneThreeRoundsDependOnKeyAndEveryByte) {
  std::vector<uint8_t> message = counting_bytes(16);
  uint64_t base = sip_hash(kReferenceKey, message);
  EXPECT_EQ(sip_hash(kReferenceKey, message, 1, 3), base);
  EXPECT_NE(sip_hash(kReferenceKey, message, 2, 4), base);
  EXPECT_NE(sip_hash(SipKey{kReferenceKey.k0, kReferenceKey.k1 + 1}, message), base);
  for (size_t i = 0; i < message.size(); ++i) {
    std::vector<uint8_t> changed = message;
    changed[i] ^= 1;
    EXPECT_NE(sip_hash(kReferenceKey, changed), base) << i;
  }
}

}  // namespace
}  // namespace sondrel::dictation_timing
