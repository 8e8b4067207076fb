#pragma once

#include <string>
#include <string_view>

namespace sondrel::shell::gtk {

// `text` as a JavaScript string literal in double quotes that evaluates to the same characters:
// quotes, backslashes, control characters and the line and paragraph separators are escaped, and
// bytes that are not UTF-8 become U+FFFD, so no text can end the literal early.
std::string js_string_literal(std::string_view text);

// The script that hands one event message (the bridge's JSON text) to a page, if the page has
// installed its receiver.
std::string event_script(std::string_view message);

}  // namespace sondrel::shell::gtk
