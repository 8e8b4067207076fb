#pragma once

#include <string>

namespace sondrel::import {

// The text trimmed of white space at both ends, or the empty text when what is left is only a
// note in brackets or parentheses (a sound or music marker rather than speech): "[…]" or "(…)",
// longer than one character, with no bracket or parenthesis inside.
std::string strip_sound_tag(std::string text);

}  // namespace sondrel::import
