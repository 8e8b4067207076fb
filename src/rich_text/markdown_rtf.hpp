#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "markdown/markdown_document.hpp"

namespace sondrel::rich_text {

// A complete RTF document (Helvetica text, Menlo code) for a rich paste into `app_name`, whose
// kind picks the list bullet. Never fails.
std::string render_markdown_rtf(const markdown::MarkdownDocument& document,
                                std::string_view app_name);

// RTF-escapes a UTF-8 text: control characters of RTF escaped, line feeds as \line, every
// character from U+0080 as signed 16-bit \uN? escapes (astral ones as a surrogate pair).
std::string escape_rtf(std::string_view text);

// The "\cellx" boundaries of columns `first` to `last` (inclusive), each `width` twips apart.
std::string rtf_cell_boundaries(int32_t width, int32_t first, int32_t last);

}  // namespace sondrel::rich_text
