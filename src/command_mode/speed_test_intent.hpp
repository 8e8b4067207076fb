#pragma once

#include <string_view>

namespace sondrel::command_mode {

// Whether a spoken command asks for a network speed test, which the web UI runs itself (so no
// request goes to the command service). The text is lower-cased with full Unicode case mapping
// and split at every character that is neither alphabetic nor numeric; more than 8 words is
// never a speed test. Matching is by plain substrings of the words joined by single spaces.
bool is_speed_test_request(std::string_view instruction);

}  // namespace sondrel::command_mode
