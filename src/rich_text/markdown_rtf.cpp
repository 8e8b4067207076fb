#include "rich_text/markdown_rtf.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <variant>

#include "base/text.hpp"
#include "rich_text/paste_target.hpp"

namespace sondrel::rich_text {
namespace {

using namespace markdown;

constexpr std::string_view kDocumentStart =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}{\\f1 Menlo;}}\\viewkind4\\uc1\\pard\\sa120"
    "\\sl276\\slmult1 ";
constexpr int kTableWidth = 9000;
constexpr int kIndentStep = 360;

void append_unit(std::string& out, int unit) {
  out += "\\u";
  out += std::to_string(unit);
  out += '?';
}

std::string left_indent(int level) {
  if (level <= 0) return {};
  return "\\li" + std::to_string(level * kIndentStep) + " ";
}

void render_spans_rtf(const SpanList& spans, std::string& out) {
  for (const auto& span : spans) {
    if (span.bold) out += "\\b ";
    if (span.italic) out += "\\i ";
    if (span.code) out += "\\f1 ";
    out += escape_rtf(span.text);
    if (span.code) out += "\\f0 ";
    if (span.italic) out += "\\i0 ";
    if (span.bold) out += "\\b0 ";
  }
}

int heading_size(int level) {
  switch (level) {
    case 1:
      return 34;
    case 2:
      return 30;
    case 3:
      return 26;
    default:
      return 24;
  }
}

void render_table_rtf(const Table& table, std::string& out) {
  std::size_t columns = table.header.size();
  for (const auto& row : table.rows) columns = std::max(columns, row.size());
  if (columns == 0) return;
  auto count = static_cast<int32_t>(columns);
  std::string boundaries = rtf_cell_boundaries(kTableWidth / count, 1, count);
  if (!table.header.empty()) {
    out += "\\trowd\\trgaph108";
    out += boundaries;
    for (const auto& cell : table.header) {
      out += "\\intbl\\b ";
      render_spans_rtf(cell, out);
      out += "\\b0\\cell ";
    }
    out += "\\row ";
  }
  for (const auto& row : table.rows) {
    out += "\\trowd\\trgaph108";
    out += boundaries;
    for (const auto& cell : row) {
      out += "\\intbl ";
      render_spans_rtf(cell, out);
      out += "\\cell ";
    }
    out += "\\row ";
  }
}

void render_block_rtf(const MarkdownBlock& block, PasteTargetKind kind, int level,
                      std::string& out);

void render_list_item_rtf(const MarkdownDocument& item, PasteTargetKind kind, int level,
                          bool numbered, std::size_t number, std::string& out) {
  std::string marker = numbered                            ? std::to_string(number) + ". "
                       : kind == PasteTargetKind::Terminal ? "- "
                                                           : "\u2022 ";
  std::string lead = "\\pard " + left_indent(level) + escape_rtf(marker);
  if (item.blocks.empty()) {
    out += lead;
    out += "\\par ";
    return;
  }
  std::size_t rest = 0;
  if (const auto* p = std::get_if<Paragraph>(&item.blocks[0].value)) {
    out += lead;
    render_spans_rtf(p->spans, out);
    out += "\\par ";
    rest = 1;
  } else if (const auto* h = std::get_if<Heading>(&item.blocks[0].value)) {
    out += lead;
    out += "\\b ";
    render_spans_rtf(h->spans, out);
    out += "\\b0\\par ";
    rest = 1;
  }
  for (std::size_t i = rest; i < item.blocks.size(); ++i) {
    render_block_rtf(item.blocks[i], kind, level + 1, out);
  }
}

void render_list_rtf(const std::vector<MarkdownDocument>& items, PasteTargetKind kind, int level,
                     bool numbered, std::string& out) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    render_list_item_rtf(items[i], kind, level, numbered, i + 1, out);
  }
  out += "\\par ";
}

void render_block_rtf(const MarkdownBlock& block, PasteTargetKind kind, int level,
                      std::string& out) {
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Paragraph>) {
          out += "\\pard ";
          out += left_indent(level);
          render_spans_rtf(b.spans, out);
          out += "\\par\\par ";
        } else if constexpr (std::is_same_v<T, Heading>) {
          out += "\\pard\\b \\fs";
          out += std::to_string(heading_size(b.level));
          out += ' ';
          render_spans_rtf(b.spans, out);
          out += "\\b0\\fs24\\par\\par ";
        } else if constexpr (std::is_same_v<T, BulletList>) {
          render_list_rtf(b.items, kind, level, false, out);
        } else if constexpr (std::is_same_v<T, NumberedList>) {
          render_list_rtf(b.items, kind, level, true, out);
        } else if constexpr (std::is_same_v<T, Table>) {
          render_table_rtf(b, out);
          out += "\\par ";
        } else {
          out += "\\pard\\f1 ";
          out += escape_rtf(b.text);
          out += "\\f0\\par\\par ";
        }
      },
      block.value);
}

}  // namespace

std::string escape_rtf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : to_scalars(text)) {
    if (c == U'\\') {
      out += "\\\\";
    } else if (c == U'{') {
      out += "\\{";
    } else if (c == U'}') {
      out += "\\}";
    } else if (c == U'\n') {
      out += "\\line ";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c <= 0xFFFF) {
      // RTF's \u takes a signed 16-bit value.
      append_unit(out, c < 0x8000 ? static_cast<int>(c) : static_cast<int>(c) - 0x10000);
    } else {
      char32_t v = c - 0x10000;
      append_unit(out, static_cast<int>(0xD800 + (v >> 10)) - 0x10000);
      append_unit(out, static_cast<int>(0xDC00 + (v & 0x3FF)) - 0x10000);
    }
  }
  return out;
}

std::string rtf_cell_boundaries(int32_t width, int32_t first, int32_t last) {
  std::string out;
  for (int32_t column = first; column <= last; ++column) {
    out += "\\cellx";
    out += std::to_string(static_cast<int64_t>(width) * column);
  }
  return out;
}

std::string render_markdown_rtf(const MarkdownDocument& document, std::string_view app_name) {
  PasteTargetKind kind = classify_paste_target(app_name);
  std::string out(kDocumentStart);
  for (const auto& block : document.blocks) render_block_rtf(block, kind, 0, out);
  out += '}';
  return out;
}

}  // namespace sondrel::rich_text
