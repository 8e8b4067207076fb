#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace sondrel {

// RFC 4648: the standard alphabet ends in "+/", the URL-safe one in "-_".
enum class Base64Alphabet { kStandard, kUrlSafe };
enum class Base64Padding { kPadded, kUnpadded };

std::string base64_encode(std::string_view bytes,
                          Base64Alphabet alphabet = Base64Alphabet::kStandard,
                          Base64Padding padding = Base64Padding::kPadded);

// Strict: only the canonical encoding of some bytes is accepted. A character outside the
// alphabet (white space included), leftover bits that are not zero, or a length no encoding can
// have fails. kPadded requires "=" up to a multiple of four characters; kUnpadded refuses any "=".
Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                  Base64Padding padding);

}  // namespace sondrel
