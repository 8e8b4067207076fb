#include "rich_text/markdown_html.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include "base/text.hpp"

namespace sondrel::rich_text {
namespace {

using namespace markdown;

constexpr std::string_view kBodyStyle =
    "font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;font-size:14px;"
    "line-height:1.5;";
constexpr std::string_view kTableStyle = "border-collapse:collapse;border-spacing:0;margin:10px 0;";
constexpr std::string_view kThStyle =
    "text-align:left;border:1px solid #d8b4fe;padding:6px 8px;background:#faf5ff;";
constexpr std::string_view kTdStyle =
    "border:1px solid #ddd6fe;padding:6px 8px;vertical-align:top;";
constexpr std::string_view kPreStyle =
    "background:#f5f3ff;border:1px solid rgba(139,92,246,0.18);padding:10px;border-radius:8px;"
    "overflow:auto;";

void open_styled(std::string& out, std::string_view tag, std::string_view style) {
  out += '<';
  out += tag;
  out += " style=\"";
  out += style;
  out += "\">";
}

// Links come from remote answers; a javascript: or data: link must not become live in the
// receiving application.
bool is_safe_link(std::string_view url) {
  std::string_view scheme = url.substr(0, url.find(':'));
  if (scheme.size() == url.size()) return false;
  return equal_ignoring_ascii_case(scheme, "http") || equal_ignoring_ascii_case(scheme, "https") ||
         equal_ignoring_ascii_case(scheme, "mailto");
}

void render_block_html(const MarkdownBlock& block, std::string& out);

void render_cells(const TableRow& row, std::string_view tag, std::string_view style,
                  std::string& out) {
  for (const auto& cell : row) {
    open_styled(out, tag, style);
    out += render_inline_html(cell);
    out += "</";
    out += tag;
    out += '>';
  }
}

void render_block_html(const MarkdownBlock& block, std::string& out) {
  std::visit(
      [&](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Paragraph>) {
          out += "<p>" + render_inline_html(b.spans) + "</p>";
        } else if constexpr (std::is_same_v<T, Heading>) {
          std::string level = std::to_string(std::clamp<int>(b.level, 1, 6));
          out += "<h" + level + ">" + render_inline_html(b.spans) + "</h" + level + ">";
        } else if constexpr (std::is_same_v<T, BulletList> || std::is_same_v<T, NumberedList>) {
          bool numbered = std::is_same_v<T, NumberedList>;
          out += numbered ? "<ol>" : "<ul>";
          for (const auto& item : b.items) out += render_list_item_html(item);
          out += numbered ? "</ol>" : "</ul>";
        } else if constexpr (std::is_same_v<T, Table>) {
          open_styled(out, "table", kTableStyle);
          if (!b.header.empty()) {
            out += "<thead><tr>";
            render_cells(b.header, "th", kThStyle, out);
            out += "</tr></thead>";
          }
          if (!b.rows.empty()) {
            out += "<tbody>";
            for (const auto& row : b.rows) {
              out += "<tr>";
              render_cells(row, "td", kTdStyle, out);
              out += "</tr>";
            }
            out += "</tbody>";
          }
          out += "</table>";
        } else {
          open_styled(out, "pre", kPreStyle);
          out += "<code>" + escape_html(b.text) + "</code></pre>";
        }
      },
      block.value);
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string render_inline_html(const SpanList& spans) {
  std::string out;
  for (const auto& span : spans) {
    std::string html = escape_html(span.text);
    if (span.code) html = "<code>" + html + "</code>";
    if (span.italic) html = "<em>" + html + "</em>";
    if (span.bold) html = "<strong>" + html + "</strong>";
    if (span.link && is_safe_link(*span.link)) {
      html = "<a href=\"" + escape_html(*span.link) + "\">" + html + "</a>";
    }
    out += html;
  }
  return out;
}

std::string render_list_item_html(const MarkdownDocument& item) {
  std::string inner;
  for (const auto& block : item.blocks) render_block_html(block, inner);
  return "<li>" + (inner.empty() ? std::string("&nbsp;") : inner) + "</li>";
}

std::string render_markdown_html(const MarkdownDocument& document) {
  std::string out = "<!doctype html><html>";
  open_styled(out, "body", kBodyStyle);
  for (const auto& block : document.blocks) render_block_html(block, out);
  out += "</body></html>";
  return out;
}

}  // namespace sondrel::rich_text
