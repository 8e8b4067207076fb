// Feeds arbitrary text to the Markdown parser and every renderer, checking the document's
// invariants (bounded nesting, merged non-empty spans) and that RTF output stays 7-bit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/text.hpp"
#include "markdown/markdown_document.hpp"
#include "rich_text/cf_html.hpp"
#include "rich_text/markdown_html.hpp"
#include "rich_text/markdown_plain.hpp"
#include "rich_text/markdown_rtf.hpp"

namespace sondrel {
namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void check_spans(const markdown::SpanList& spans) {
  for (std::size_t i = 0; i < spans.size(); ++i) {
    require(!spans[i].text.empty());
    if (i == 0) continue;
    const auto& a = spans[i - 1];
    const auto& b = spans[i];
    require(a.bold != b.bold || a.italic != b.italic || a.code != b.code || a.link != b.link);
  }
}

void check_document(const markdown::MarkdownDocument& doc, int depth) {
  require(depth <= 33);
  for (const auto& block : doc.blocks) {
    if (const auto* p = std::get_if<markdown::Paragraph>(&block.value)) check_spans(p->spans);
    if (const auto* h = std::get_if<markdown::Heading>(&block.value)) {
      require(h->level >= 1 && h->level <= 6);
      check_spans(h->spans);
    }
    if (const auto* l = std::get_if<markdown::BulletList>(&block.value)) {
      for (const auto& item : l->items) check_document(item, depth + 1);
    }
    if (const auto* l = std::get_if<markdown::NumberedList>(&block.value)) {
      for (const auto& item : l->items) check_document(item, depth + 1);
    }
    if (const auto* t = std::get_if<markdown::Table>(&block.value)) {
      require(!t->header.empty());
      for (const auto& cell : t->header) check_spans(cell);
      for (const auto& row : t->rows) {
        for (const auto& cell : row) check_spans(cell);
      }
    }
  }
}

}  // namespace
}  // namespace sondrel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sondrel;
  std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  markdown::MarkdownDocument doc = markdown::parse_markdown(text);
  check_document(doc, 0);

  std::string rtf = rich_text::render_markdown_rtf(doc, "Notes");
  for (unsigned char c : rtf) require(c < 0x80);
  std::string html = rich_text::render_markdown_html(doc);
  std::string plain = rich_text::render_markdown_plain(doc, "Terminal");
  require(trim_end(plain).size() == plain.size());

  std::string cf = rich_text::build_cf_html(html);
  auto fragment = rich_text::read_cf_html_fragment(cf);
  require(fragment.has_value() && *fragment == html);
  return 0;
}
