#include "rich_text/markdown_plain.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/text.hpp"
#include "rich_text/paste_target.hpp"

namespace sondrel::rich_text {
namespace {

using namespace markdown;

std::string spans_text(const SpanList& spans) {
  std::string out;
  for (const auto& span : spans) out += span.text;
  return out;
}

std::vector<std::string> plain_cell_texts(const TableRow& row) {
  std::vector<std::string> texts;
  for (const auto& cell : row) texts.push_back(spans_text(cell));
  return texts;
}

void render_table_plain(const Table& table, std::string& out) {
  std::vector<std::vector<std::string>> grid;
  if (!table.header.empty()) grid.push_back(plain_cell_texts(table.header));
  for (const auto& row : table.rows) grid.push_back(plain_cell_texts(row));

  std::vector<std::size_t> widths;
  for (const auto& row : grid) {
    if (row.size() > widths.size()) widths.resize(row.size(), 0);
    for (std::size_t c = 0; c < row.size(); ++c) {
      widths[c] = std::max(widths[c], char_count(row[c]));
    }
  }
  std::size_t start = out.size();
  for (std::size_t r = 0; r < grid.size(); ++r) {
    out += '|';
    for (std::size_t c = 0; c < widths.size(); ++c) {
      std::string_view cell = c < grid[r].size() ? std::string_view(grid[r][c]) : "";
      out += ' ';
      out += cell;
      out.append(widths[c] - char_count(cell), ' ');
      out += " |";
    }
    out += '\n';
    if (r == 0 && !table.header.empty()) {
      out += '|';
      for (std::size_t width : widths) {
        out += ' ';
        out.append(std::max<std::size_t>(width, 3), '-');
        out += " |";
      }
      out += '\n';
    }
  }
  if (out.size() > start) out.pop_back();
}

void render_block_plain(const MarkdownBlock& block, PasteTargetKind kind, std::size_t level,
                        std::string& out);

void render_list_item_plain(const MarkdownDocument& item, PasteTargetKind kind, std::size_t level,
                            bool numbered, std::size_t number, std::string& out) {
  std::string prefix(level * 2, ' ');
  prefix += numbered                            ? std::to_string(number) + ". "
            : kind == PasteTargetKind::Terminal ? "- "
                                                : "\u2022 ";
  if (item.blocks.empty()) {
    out += prefix + "\n";
    return;
  }
  std::size_t rest = 0;
  if (const auto* p = std::get_if<Paragraph>(&item.blocks[0].value)) {
    out += prefix + spans_text(p->spans) + "\n";
    rest = 1;
  } else if (const auto* h = std::get_if<Heading>(&item.blocks[0].value)) {
    out += prefix + spans_text(h->spans) + "\n";
    rest = 1;
  }
  for (std::size_t i = rest; i < item.blocks.size(); ++i) {
    render_block_plain(item.blocks[i], kind, level + 1, out);
  }
}

void render_block_plain(const MarkdownBlock& block, PasteTargetKind kind, std::size_t level,
                        std::string& out) {
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Paragraph> || std::is_same_v<T, Heading>) {
          out.append(level * 2, ' ');
          out += spans_text(b.spans);
          out += "\n\n";
        } else if constexpr (std::is_same_v<T, BulletList> || std::is_same_v<T, NumberedList>) {
          for (std::size_t i = 0; i < b.items.size(); ++i) {
            render_list_item_plain(b.items[i], kind, level, std::is_same_v<T, NumberedList>, i + 1,
                                   out);
          }
          out += '\n';
        } else if constexpr (std::is_same_v<T, Table>) {
          render_table_plain(b, out);
          out += "\n\n";
        } else {
          out += b.text;
          out += "\n\n";
        }
      },
      block.value);
}

}  // namespace

std::string render_markdown_plain(const MarkdownDocument& document, std::string_view app_name) {
  PasteTargetKind kind = classify_paste_target(app_name);
  std::string out;
  for (std::size_t i = 0; i < document.blocks.size(); ++i) {
    render_block_plain(document.blocks[i], kind, 0, out);
    if (i + 1 < document.blocks.size() && !out.ends_with("\n\n")) out += '\n';
  }
  out.resize(trim_end(out).size());
  return out;
}

}  // namespace sondrel::rich_text
