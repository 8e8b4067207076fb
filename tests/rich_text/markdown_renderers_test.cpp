#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/markdown_document.hpp"
#include "rich_text/markdown_html.hpp"
#include "rich_text/markdown_plain.hpp"
#include "rich_text/markdown_rtf.hpp"

namespace sondrel::rich_text {
namespace {

using markdown::MarkdownBlock;
using markdown::MarkdownDocument;
using markdown::MarkdownSpan;
using markdown::parse_markdown;

const std::string kRtfStart =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}{\\f1 Menlo;}}\\viewkind4\\uc1\\pard\\sa120"
    "\\sl276\\slmult1 ";
const std::string kHtmlStart =
    "<!doctype html><html><body style=\"font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',"
    "sans-serif;font-size:14px;line-height:1.5;\">";
const std::string kHtmlEnd = "</body></html>";
const std::string kTh =
    "<th style=\"text-align:left;border:1px solid #d8b4fe;padding:6px 8px;background:#faf5ff;\">";
const std::string kTd =
    "<td style=\"border:1px solid #ddd6fe;padding:6px 8px;vertical-align:top;\">";

MarkdownSpan text_span(std::string text) {
  MarkdownSpan span;
  span.text = std::move(text);
  return span;
}

MarkdownDocument paragraph(MarkdownSpan span) {
  return {{MarkdownBlock{markdown::Paragraph{{std::move(span)}}}}};
}

MarkdownDocument bullet_items(std::vector<MarkdownDocument> items) {
  return {{MarkdownBlock{markdown::BulletList{std::move(items)}}}};
}

TEST(EscapeRtf, ControlsLineFeedsAndSignedUnicodeUnits) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& [in, out] : std::vector<Case>{
           {"a{b}\\c", "a\\{b\\}\\\\c"},
           {"x\ny", "x\\line y"},
           {"\x7f~", "\x7f~"},
           {"\u00e9", "\\u233?"},
           {"\u20ac", "\\u8364?"},
           {"\u7fff", "\\u32767?"},
           {"\u8000", "\\u-32768?"},
           {"\uff01", "\\u-255?"},
           {"\U0001F600", "\\u-10179?\\u-8704?"},
           {"\U00010000", "\\u-10240?\\u-9216?"},
       }) {
    EXPECT_EQ(escape_rtf(in), out) << in;
  }
}

TEST(RtfCellBoundaries, WidthTimesColumnNumber) {
  EXPECT_EQ(rtf_cell_boundaries(9000, 1, 1), "\\cellx9000");
  EXPECT_EQ(rtf_cell_boundaries(4500, 1, 2), "\\cellx4500\\cellx9000");
  EXPECT_EQ(rtf_cell_boundaries(1285, 1, 7),
            "\\cellx1285\\cellx2570\\cellx3855\\cellx5140\\cellx6425\\cellx7710\\cellx8995");
  EXPECT_EQ(rtf_cell_boundaries(100, 1, 0), "");
}

TEST(RenderMarkdownRtf, Blocks) {
  struct Case {
    MarkdownDocument doc;
    std::string app;
    std::string body;
  };
  MarkdownSpan plain = text_span("a{b}\\c");
  std::vector<Case> cases{
      {{}, "Notes", ""},
      {paragraph(plain), "Notes", "\\pard a\\{b\\}\\\\c\\par\\par "},
      {parse_markdown("```\na\nb\n```"), "", "\\pard\\f1 a\\line b\\f0\\par\\par "},
      {parse_markdown("## Hi"), "", "\\pard\\b \\fs30 Hi\\b0\\fs24\\par\\par "},
      {parse_markdown("# A\n### C\n##### Hi"), "",
       "\\pard\\b \\fs34 A\\b0\\fs24\\par\\par \\pard\\b \\fs26 C\\b0\\fs24\\par\\par "
       "\\pard\\b \\fs24 Hi\\b0\\fs24\\par\\par "},
      {parse_markdown("**b** *i* `c` [l](https://x)"), "",
       "\\pard \\b b\\b0  \\i i\\i0  \\f1 c\\f0  l\\par\\par "},
      {parse_markdown("- x"), "Slack", "\\pard \\u8226? x\\par \\par "},
      {parse_markdown("- x"), "Unknown App", "\\pard \\u8226? x\\par \\par "},
      {parse_markdown("- x"), "Windows Terminal", "\\pard - x\\par \\par "},
      {parse_markdown("1. a\n2. b"), "", "\\pard 1. a\\par \\pard 2. b\\par \\par "},
      {parse_markdown("- a\n  - b"), "",
       "\\pard \\u8226? a\\par \\pard \\li360 \\u8226? b\\par \\par \\par "},
      {parse_markdown("- a\n\n  more"), "",
       "\\pard \\u8226? a\\par \\pard \\li360 more\\par\\par \\par "},
      {parse_markdown("- # T"), "", "\\pard \\u8226? \\b T\\b0\\par \\par "},
      {parse_markdown("- ```\n  x\n  ```"), "", "\\pard\\f1 x\\f0\\par\\par \\par "},
      {bullet_items({MarkdownDocument{}}), "", "\\pard \\u8226? \\par \\par "},
      {parse_markdown("| a | b |\n|---|---|\n| 1 |"), "",
       "\\trowd\\trgaph108\\cellx4500\\cellx9000\\intbl\\b a\\b0\\cell \\intbl\\b b\\b0\\cell "
       "\\row \\trowd\\trgaph108\\cellx4500\\cellx9000\\intbl 1\\cell \\row \\par "},
      {parse_markdown("| a |\n|---|\n| 1 | 2 | 3 | 4 | 5 | 6 | 7 |"), "",
       "\\trowd\\trgaph108\\cellx1285\\cellx2570\\cellx3855\\cellx5140\\cellx6425\\cellx7710"
       "\\cellx8995\\intbl\\b a\\b0\\cell \\row \\trowd\\trgaph108\\cellx1285\\cellx2570"
       "\\cellx3855\\cellx5140\\cellx6425\\cellx7710\\cellx8995\\intbl 1\\cell \\intbl 2\\cell "
       "\\intbl 3\\cell \\intbl 4\\cell \\intbl 5\\cell \\intbl 6\\cell \\intbl 7\\cell \\row "
       "\\par "},
  };
  for (const auto& [doc, app, body] : cases) {
    EXPECT_EQ(render_markdown_rtf(doc, app), kRtfStart + body + "}") << body;
  }
}

TEST(RenderMarkdownHtml, Blocks) {
  struct Case {
    MarkdownDocument doc;
    std::string body;
  };
  std::vector<Case> cases{
      {{}, ""},
      {parse_markdown("a < b & c > d"), "<p>a &lt; b &amp; c &gt; d</p>"},
      {parse_markdown("it's \"q\""), "<p>it's &quot;q&quot;</p>"},
      {parse_markdown("[**b** c](https://x.test/?a=1&b=\"2\")"),
       "<p><a href=\"https://x.test/?a=1&amp;b=&quot;2&quot;\"><strong>b</strong></a>"
       "<a href=\"https://x.test/?a=1&amp;b=&quot;2&quot;\"> c</a></p>"},
      {parse_markdown("**_`x`_**"), "<p><strong><em><code>x</code></em></strong></p>"},
      {parse_markdown("[m](MAILTO:a@b) [h](http://h)"),
       "<p><a href=\"MAILTO:a@b\">m</a> <a href=\"http://h\">h</a></p>"},
      {parse_markdown("[x](javascript:alert(1)) [y](data:text/html,z) [z](rel/path)"),
       "<p>x y z</p>"},
      {parse_markdown("# T\n###### S"), "<h1>T</h1><h6>S</h6>"},
      {{{MarkdownBlock{markdown::Heading{9, {text_span("x")}}}}}, "<h6>x</h6>"},
      {parse_markdown("- a\n  - b\n1. c"),
       "<ul><li><p>a</p><ul><li><p>b</p></li></ul></li></ul><ol><li><p>c</p></li></ol>"},
      {bullet_items({MarkdownDocument{}}), "<ul><li>&nbsp;</li></ul>"},
      {parse_markdown("```\n<a> & b\n```"),
       "<pre style=\"background:#f5f3ff;border:1px solid rgba(139,92,246,0.18);padding:10px;"
       "border-radius:8px;overflow:auto;\"><code>&lt;a&gt; &amp; b</code></pre>"},
      {parse_markdown("| a | *b* |\n|---|---|\n| 1 | 2 |\n| \"&\" |"),
       "<table style=\"border-collapse:collapse;border-spacing:0;margin:10px 0;\"><thead><tr>" +
           kTh + "a</th>" + kTh + "<em>b</em></th></tr></thead><tbody><tr>" + kTd + "1</td>" + kTd +
           "2</td></tr><tr>" + kTd + "&quot;&amp;&quot;</td></tr></tbody></table>"},
      {{{MarkdownBlock{markdown::Table{{}, {{}}}}}},
       "<table style=\"border-collapse:collapse;border-spacing:0;margin:10px 0;\"><tbody><tr>"
       "</tr></tbody></table>"},
  };
  for (const auto& [doc, body] : cases) {
    EXPECT_EQ(render_markdown_html(doc), kHtmlStart + body + kHtmlEnd) << body;
  }
}

TEST(RenderMarkdownPlain, Blocks) {
  struct Case {
    std::string markdown;
    std::string app;
    std::string plain;
  };
  for (const auto& [md, app, plain] : std::vector<Case>{
           {"", "", ""},
           {"# T\n\np", "", "T\n\np"},
           {"- a\n- b", "Notes", "\u2022 a\n\u2022 b"},
           {"- a\n- b", "iTerm2", "- a\n- b"},
           {"- a\n  - b", "", "\u2022 a\n  \u2022 b"},
           {"1. a\n1. b\n\nafter", "", "1. a\n2. b\n\nafter"},
           {"- # H\n  text", "", "\u2022 H\n  text"},
           {"**b** [l](u) `c`", "", "b l c"},
           {"```\n  x\n\n```\n\nend", "", "  x\n\n\nend"},
           {"| a | bb |\n|---|---|\n| 1 | 2 |", "", "| a | bb |\n| --- | --- |\n| 1 | 2  |"},
           {"| a |\n|---|\n| \u00e9\u00e9\u00e9\u00e9 | z |\n\np", "",
            "| a    |   |\n| ---- | --- |\n| \u00e9\u00e9\u00e9\u00e9 | z |\n\np"},
       }) {
    EXPECT_EQ(render_markdown_plain(parse_markdown(md), app), plain) << md;
  }
}

TEST(RenderMarkdownPlain, TableWithoutHeaderHasNoRule) {
  MarkdownDocument doc{{MarkdownBlock{markdown::Table{{}, {{{text_span("x")}}}}}}};
  EXPECT_EQ(render_markdown_plain(doc, ""), "| x |");
}

TEST(RenderInlineHtml, EachSpanCarriesItsOwnLink) {
  markdown::SpanList spans{{"a", "https://u", true, false, false},
                           {"b", "https://u", false, false, false}};
  EXPECT_EQ(render_inline_html(spans),
            "<a href=\"https://u\"><strong>a</strong></a><a href=\"https://u\">b</a>");
  EXPECT_EQ(render_list_item_html(paragraph(text_span("x"))), "<li><p>x</p></li>");
}

}  // namespace
}  // namespace sondrel::rich_text
