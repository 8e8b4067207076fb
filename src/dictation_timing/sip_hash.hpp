#pragma once

#include <cstdint>
#include <span>

namespace sondrel::dictation_timing {

struct SipKey {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

// SipHash with `c_rounds` compression and `d_rounds` finalization rounds over `data`, the key
// and message words read little-endian. The correlation ids use the 1-3 variant.
uint64_t sip_hash(const SipKey& key, std::span<const uint8_t> data, int c_rounds = 1,
                  int d_rounds = 3);

}  // namespace sondrel::dictation_timing
