#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace sondrel {

// Fills `out` from the kernel's random source (getrandom), which blocks only until the pool has
// been seeded once after boot.
Result<void> fill_random(std::span<std::uint8_t> out);

Result<std::string> random_bytes(std::size_t count);

// Sets the version (4) and variant (10) bits in `bytes` and writes them in the lower-case
// hyphenated form, groups of 4-2-2-2-6 bytes.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

// A version-4 UUID from 16 fresh random bytes, e.g. "3f2c9e4a-7b1d-4c8e-9a0f-1e2d3c4b5a69".
Result<std::string> random_uuid_v4();

}  // namespace sondrel
