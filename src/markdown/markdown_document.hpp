#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The small Markdown document model that answers are parsed into before they are rendered for
// pasting. Plain values, owned by whoever holds the document.
namespace sondrel::markdown {

// A run of inline text with its look. After parsing, `text` is never empty and two neighbouring
// spans never share the same flags and link.
struct MarkdownSpan {
  std::string text;
  std::optional<std::string> link;
  bool bold = false;
  bool italic = false;
  bool code = false;

  bool operator==(const MarkdownSpan&) const = default;
};

using SpanList = std::vector<MarkdownSpan>;

struct MarkdownBlock;

// An ordered list of blocks; the empty list is a valid document. A list item is a document too.
struct MarkdownDocument {
  std::vector<MarkdownBlock> blocks;
};

struct Paragraph {
  SpanList spans;
};

struct Heading {
  uint8_t level = 1;  // 1 to 6
  SpanList spans;
};

// The numbers written in the source are not kept; renderers number items from 1.
struct BulletList {
  std::vector<MarkdownDocument> items;
};
struct NumberedList {
  std::vector<MarkdownDocument> items;
};

// Rows may have any number of cells, unrelated to the header's count.
using TableCell = SpanList;
using TableRow = std::vector<TableCell>;
struct Table {
  TableRow header;
  std::vector<TableRow> rows;
};

struct CodeBlock {
  std::string text;  // lines joined with "\n"
};

struct MarkdownBlock {
  std::variant<Paragraph, Heading, BulletList, NumberedList, Table, CodeBlock> value;
};

// Parses a Markdown text (CR LF and lone CR count as line ends). Never fails: anything the
// grammar does not know stays literal text.
MarkdownDocument parse_markdown(std::string_view text);

// Parses one line of inline text (a paragraph's joined lines, a title, a table cell) into merged
// spans.
SpanList parse_inline(std::string_view text);

}  // namespace sondrel::markdown
