#pragma once

#include <string>
#include <string_view>

#include "markdown/markdown_document.hpp"

namespace sondrel::rich_text {

// The document as plain text for `app_name`: blocks separated by a blank line, two spaces of
// indent per list level, "|" text tables, no trailing white space. Never fails.
std::string render_markdown_plain(const markdown::MarkdownDocument& document,
                                  std::string_view app_name);

}  // namespace sondrel::rich_text
