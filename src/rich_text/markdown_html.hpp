#pragma once

#include <string>
#include <string_view>

#include "markdown/markdown_document.hpp"

namespace sondrel::rich_text {

// A complete HTML document with inline styles for a rich paste. Never fails.
std::string render_markdown_html(const markdown::MarkdownDocument& document);

// The spans as inline HTML: escaped text wrapped in code, em and strong, and each linked span in
// its own a element. Only http, https and mailto links are kept; others show their text alone.
std::string render_inline_html(const markdown::SpanList& spans);

// One list item as "<li>...</li>"; an item without blocks holds "&nbsp;".
std::string render_list_item_html(const markdown::MarkdownDocument& item);

// Escapes &, <, > and the double quote; the apostrophe is left as it is.
std::string escape_html(std::string_view text);

}  // namespace sondrel::rich_text
