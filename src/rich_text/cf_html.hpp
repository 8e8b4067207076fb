#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

// The Windows "HTML Format" clipboard document: a header of byte offsets, then the fragment
// between fixed start and end markers. Linux clipboards carry plain HTML instead.
namespace sondrel::rich_text {

// Wraps an HTML fragment in the offsets header; offsets count UTF-8 bytes. Never fails.
std::string build_cf_html(std::string_view fragment);

struct CfHtmlOffsets {
  std::size_t start_html = 0;
  std::size_t end_html = 0;
  std::size_t start_fragment = 0;
  std::size_t end_fragment = 0;
};

// Reads the header of an "HTML Format" document in the form `build_cf_html` writes: the four
// offset lines with ten digits each, every offset inside the document, in order.
Result<CfHtmlOffsets> read_cf_html_offsets(std::string_view document);

// The fragment the header points at.
Result<std::string> read_cf_html_fragment(std::string_view document);

}  // namespace sondrel::rich_text
