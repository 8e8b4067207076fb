#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "markdown/markdown_document.hpp"

namespace sondrel::markdown {
namespace {

// Compact block-tree dump: flags b/i/c before a quoted text, "->url" after it.
std::string dump(const SpanList& spans) {
  std::string out;
  for (const auto& s : spans) {
    if (!out.empty()) out += ' ';
    if (s.bold) out += 'b';
    if (s.italic) out += 'i';
    if (s.code) out += 'c';
    out += "'" + s.text + "'";
    if (s.link) out += "->" + *s.link;
  }
  return out;
}

std::string dump(const MarkdownDocument& doc);

std::string dump_row(const TableRow& row) {
  std::string out;
  for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + dump(row[i]);
  return out;
}

std::string dump(const MarkdownBlock& block) {
  return std::visit(
      [](const auto& b) -> std::string {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Paragraph>) {
          return "P(" + dump(b.spans) + ")";
        } else if constexpr (std::is_same_v<T, Heading>) {
          return "H" + std::to_string(b.level) + "(" + dump(b.spans) + ")";
        } else if constexpr (std::is_same_v<T, BulletList> || std::is_same_v<T, NumberedList>) {
          std::string out = std::is_same_v<T, BulletList> ? "UL[" : "OL[";
          for (std::size_t i = 0; i < b.items.size(); ++i) {
            out += (i ? " (" : "(") + dump(b.items[i]) + ")";
          }
          return out + "]";
        } else if constexpr (std::is_same_v<T, Table>) {
          std::string out = "T(" + dump_row(b.header);
          for (const auto& row : b.rows) out += " / " + dump_row(row);
          return out + ")";
        } else {
          return "C(" + b.text + ")";
        }
      },
      block.value);
}

std::string dump(const MarkdownDocument& doc) {
  std::string out;
  for (const auto& block : doc.blocks) out += (out.empty() ? "" : " ") + dump(block);
  return out;
}

struct Case {
  const char* input;
  const char* tree;
};

void expect_trees(const std::vector<Case>& cases) {
  for (const auto& [input, tree] : cases) {
    EXPECT_EQ(dump(parse_markdown(input)), tree) << "input: " << input;
  }
}

TEST(ParseMarkdown, LinesParagraphsAndQuotes) {
  expect_trees({
      {"", ""},
      {"\n\n  \n", ""},
      {"a\r\nb\rc", "P('a b c')"},
      {"> quoted\n> text", "P('quoted text')"},
      {"text\n| a | b |\n|---|---|", "P('text | a | b | |---|---|')"},
      {"a\tb", "P('a    b')"},
  });
}

TEST(ParseMarkdown, HeadingsAndBreaks) {
  expect_trees({
      {"# Hi#", "H1('Hi')"},
      {"## Title ##", "H2('Title')"},
      {"#Title", "P('#Title')"},
      {"####### x", "P('####### x')"},
      {"#", "H1()"},
      {"Title\n---", "P('Title')"},
      {"***", ""},
      {"* * *", ""},
      {"- - -", ""},
  });
}

TEST(ParseMarkdown, Lists) {
  expect_trees({
      {"1. a\n2. b\n\n3. c", "OL[(P('a')) (P('b')) (P('c'))]"},
      {"7) x", "OL[(P('x'))]"},
      {"1234567890. x", "P('1234567890. x')"},
      {"- a\n* b\n+ c", "UL[(P('a')) (P('b')) (P('c'))]"},
      {"- a\n1. b", "UL[(P('a'))] OL[(P('b'))]"},
      {"- a\nb", "UL[(P('a'))] P('b')"},
      {"- a\n  b", "UL[(P('a b'))]"},
      {"- a\n  - b", "UL[(P('a') UL[(P('b'))])]"},
      {"- a\n\n  more", "UL[(P('a') P('more'))]"},
      {"-\n1.\n1.x", "P('- 1. 1.x')"},
  });
}

TEST(ParseMarkdown, FencedCode) {
  expect_trees({
      {"```notes\nx = 1\n```", "C(x = 1)"},
      {"```\ncode\n", "C(code\n)"},
      {"~~~\nabc\n~~~", "C(abc)"},
      {"~~~\n```\n~~~", "C(```)"},
      {"```\na\n````\nb", "C(a) P('b')"},
      {"```\na\n``` x\nb", "C(a\n``` x\nb)"},
      {"```\n  keep\n\n```", "C(  keep\n)"},
  });
}

TEST(ParseMarkdown, Tables) {
  expect_trees({
      {"| a | b |\n|---|:-:|\n| 1 | 2 |", "T('a'|'b' / '1'|'2')"},
      {"a | b\n- | -", "T('a'|'b')"},
      {"| a | b |\n|---||", "P('| a | b | |---||')"},
      {"| a |\n|---|\n| 1 | 2 | 3 |\n\nafter", "T('a' / '1'|'2'|'3') P('after')"},
      {"| a\\|b | \\*x* |\n|---|---|", "T('a|b'|i'x')"},
  });
}

TEST(ParseInline, EmphasisCodeAndStrike) {
  struct InlineCase {
    const char* input;
    const char* spans;
  };
  for (const auto& [input, spans] : std::vector<InlineCase>{
           {"**bold** and *it*", "b'bold' ' and ' i'it'"},
           {"snake_case_name", "'snake_case_name'"},
           {"_it_ and __b__", "i'it' ' and ' b'b'"},
           {"a * b * c", "'a * b * c'"},
           {"``a`b``", "c'a`b'"},
           {"` `", ""},
           {"`a\\`", "'`a`'"},
           {"`a\\b`", "c'a\\b'"},
           {"`open", "'`open'"},
           {"```a``b`", "'`' c'a' 'b`'"},
           {"~~gone~~", "'gone'"},
           {"~~", "'~~'"},
           {"***x***", "b'*x' '*'"},
           {"\\*not*", "'*not*'"},
           {"end\\", "'end\\'"},
           {"**a *b* c**", "b'a ' bi'b' b' c'"},
       }) {
    EXPECT_EQ(dump(parse_inline(input)), spans) << "input: " << input;
  }
}

TEST(ParseInline, LinksAndImages) {
  struct InlineCase {
    const char* input;
    const char* spans;
  };
  for (const auto& [input, spans] : std::vector<InlineCase>{
           {"[x](u/v title)", "'x'->u/v"},
           {"[x]()", "'[x]()'"},
           {"[x] (y)", "'[x] (y)'"},
           {"![alt](pic.png)", "'alt'"},
           {"[**b** c](u)", "b'b'->u ' c'->u"},
           {"[a [b] c](f(x))", "'a [b] c'->f(x)"},
           {"see [x](u) now", "'see ' 'x'->u ' now'"},
           {"[x](u", "'[x](u'"},
           {"[[x](u) [y]](v)", "'x'->u ' [y]'->v"},
           {"[[x](u)", "'[' 'x'->u"},
       }) {
    EXPECT_EQ(dump(parse_inline(input)), spans) << "input: " << input;
  }
}

std::size_t list_depth(const MarkdownDocument& doc) {
  std::size_t deepest = 0;
  for (const auto& block : doc.blocks) {
    if (const auto* list = std::get_if<BulletList>(&block.value)) {
      for (const auto& item : list->items) deepest = std::max(deepest, 1 + list_depth(item));
    }
  }
  return deepest;
}

// Hostile nesting must neither exhaust the stack nor lose the text past the limit.
TEST(ParseMarkdown, DeepNestingIsCappedAndKeptAsText) {
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += std::string(2 * i, ' ') + "- x\n";
  MarkdownDocument doc = parse_markdown(lines);
  EXPECT_EQ(list_depth(doc), 32u);
  std::string tree = dump(doc);
  EXPECT_EQ(std::count(tree.begin(), tree.end(), 'x'), 200);

  std::string one_line;
  for (int i = 0; i < 100000; ++i) one_line += "- ";
  one_line += "x";
  EXPECT_EQ(list_depth(parse_markdown(one_line)), 32u);

  std::string links;
  for (int i = 0; i < 5000; ++i) links += "*[";
  links += "x";
  for (int i = 0; i < 5000; ++i) links += "](http://u)*";
  std::string text;
  for (const auto& span : parse_inline(links)) text += span.text;
  EXPECT_NE(text.find('x'), std::string::npos);
}

}  // namespace
}  // namespace sondrel::markdown
