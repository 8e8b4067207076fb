#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "markdown/markdown_document.hpp"

namespace sondrel::markdown {
namespace {

// Answers come from remote services and models; deeper lists and emphasis are kept as plain
// text so that hostile input cannot exhaust the stack.
constexpr int kMaxNesting = 32;

using Lines = std::vector<std::string>;

bool is_blank(std::string_view line) { return trim(line).empty(); }

std::size_t indent_of(std::string_view line) { return line.size() - trim_start(line).size(); }

std::size_t byte_run(std::string_view text, std::size_t at, char c) {
  std::size_t n = 0;
  while (at + n < text.size() && text[at + n] == c) ++n;
  return n;
}

struct Fence {
  char mark;
  std::size_t length;
};

std::optional<Fence> open_fence(std::string_view line) {
  std::string_view t = trim_start(line);
  for (char mark : {'`', '~'}) {
    if (std::size_t n = byte_run(t, 0, mark); n >= 3) return Fence{mark, n};
  }
  return std::nullopt;
}

bool closes_fence(std::string_view line, const Fence& fence) {
  std::string_view t = trim(line);
  return !t.empty() && byte_run(t, 0, fence.mark) == t.size() && t.size() >= fence.length;
}

struct HeadingLine {
  uint8_t level;
  std::string_view title;
};

std::optional<HeadingLine> parse_heading(std::string_view line) {
  std::string_view t = trim_start(line);
  std::size_t n = byte_run(t, 0, '#');
  if (n < 1 || n > 6 || (n < t.size() && t[n] != ' ')) return std::nullopt;
  std::string_view title = trim(t.substr(n));
  while (!title.empty() && title.back() == '#') title.remove_suffix(1);
  return HeadingLine{static_cast<uint8_t>(n), trim(title)};
}

bool is_thematic_break(std::string_view line) {
  std::string_view t = trim(line);
  if (t.size() < 3) return false;
  for (char mark : {'-', '*', '_'}) {
    bool only = std::all_of(t.begin(), t.end(), [&](char c) { return c == mark || c == ' '; });
    if (only && std::count(t.begin(), t.end(), mark) >= 3) return true;
  }
  return false;
}

struct ListMarker {
  std::size_t indent;
  bool ordered;
  std::size_t content_offset;
};

std::optional<ListMarker> list_marker(std::string_view line) {
  std::string_view t = trim_start(line);
  std::size_t indent = line.size() - t.size();
  if (t.size() >= 2 && (t[0] == '-' || t[0] == '*' || t[0] == '+') && t[1] == ' ') {
    return ListMarker{indent, false, indent + 2};
  }
  std::size_t d = 0;
  while (d < t.size() && t[d] >= '0' && t[d] <= '9') ++d;
  if (d >= 1 && d <= 9 && t.size() - d >= 2 && (t[d] == '.' || t[d] == ')') && t[d + 1] == ' ') {
    return ListMarker{indent, true, indent + d + 2};
  }
  return std::nullopt;
}

std::vector<std::string> split_table_row(std::string_view line) {
  std::string_view t = trim(line);
  if (!t.empty() && t.front() == '|') t.remove_prefix(1);
  if (!t.empty() && t.back() == '|') t.remove_suffix(1);
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\') {
      if (i + 1 < t.size()) cell += t[++i];
    } else if (t[i] == '|') {
      cells.push_back(std::move(cell));
      cell.clear();
    } else {
      cell += t[i];
    }
  }
  cells.push_back(std::move(cell));
  for (auto& c : cells) c = std::string(trim(c));
  return cells;
}

bool is_separator_cell(std::string_view cell) {
  return !cell.empty() && cell.find('-') != std::string_view::npos &&
         cell.find_first_not_of("-: ") == std::string_view::npos;
}

bool starts_table(const Lines& lines, std::size_t i) {
  if (lines[i].find('|') == std::string::npos || i + 1 >= lines.size()) return false;
  std::string_view next = trim(lines[i + 1]);
  if (next.find('-') == std::string_view::npos || next.find('|') == std::string_view::npos) {
    return false;
  }
  auto cells = split_table_row(next);
  return std::all_of(cells.begin(), cells.end(),
                     [](const auto& c) { return is_separator_cell(c); });
}

TableRow parse_table_row(std::string_view line) {
  TableRow row;
  for (const auto& cell : split_table_row(line)) row.push_back(parse_inline(cell));
  return row;
}

std::optional<std::size_t> next_non_blank(const Lines& lines, std::size_t after) {
  for (std::size_t k = after + 1; k < lines.size(); ++k) {
    if (!is_blank(lines[k])) return k;
  }
  return std::nullopt;
}

MarkdownDocument parse_blocks(const Lines& lines, int depth);

// Returns the index of the line where the list ended.
std::size_t parse_list(const Lines& lines, std::size_t i, const ListMarker& first, int depth,
                       MarkdownDocument& out) {
  std::size_t base = first.indent;
  bool ordered = first.ordered;
  std::vector<MarkdownDocument> items;
  std::size_t k = i;
  while (k < lines.size()) {
    auto marker = list_marker(lines[k]);
    if (!marker) {
      if (!is_blank(lines[k])) break;
      auto next = next_non_blank(lines, k);
      if (!next) break;
      auto next_marker = list_marker(lines[*next]);
      if (next_marker && next_marker->ordered == ordered && next_marker->indent >= base) {
        ++k;
        continue;
      }
      break;
    }
    if (marker->indent != base || marker->ordered != ordered) break;

    Lines item{lines[k].substr(marker->content_offset)};
    std::size_t j = k + 1;
    while (j < lines.size()) {
      const std::string& line = lines[j];
      if (is_blank(line)) {
        auto next = next_non_blank(lines, j);
        if (!next || indent_of(lines[*next]) <= base) break;
        item.emplace_back();
        ++j;
        continue;
      }
      std::size_t indent = indent_of(line);
      if (indent <= base) break;
      // Multi-byte white space in the indent: never cut inside a character.
      std::size_t cut = std::min(marker->content_offset, indent);
      while (!is_char_boundary(line, cut)) --cut;
      item.push_back(line.substr(cut));
      ++j;
    }
    items.push_back(parse_blocks(item, depth + 1));
    k = j;
  }
  if (ordered) {
    out.blocks.push_back({NumberedList{std::move(items)}});
  } else {
    out.blocks.push_back({BulletList{std::move(items)}});
  }
  return k;
}

MarkdownDocument parse_blocks(const Lines& lines, int depth) {
  MarkdownDocument doc;
  bool lists_allowed = depth < kMaxNesting;
  auto marker_at = [&](std::string_view line) {
    return lists_allowed ? list_marker(line) : std::nullopt;
  };

  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string& line = lines[i];
    if (is_blank(line)) {
      ++i;
      continue;
    }
    if (auto fence = open_fence(line)) {
      std::string code;
      std::size_t j = i + 1;
      for (; j < lines.size() && !closes_fence(lines[j], *fence); ++j) {
        if (j > i + 1) code += '\n';
        code += lines[j];
      }
      doc.blocks.push_back({CodeBlock{std::move(code)}});
      i = std::min(j + 1, lines.size());
      continue;
    }
    if (auto heading = parse_heading(line)) {
      doc.blocks.push_back({Heading{heading->level, parse_inline(heading->title)}});
      ++i;
      continue;
    }
    if (is_thematic_break(line)) {
      ++i;
      continue;
    }
    if (starts_table(lines, i)) {
      Table table{parse_table_row(line), {}};
      std::size_t j = i + 2;
      for (; j < lines.size() && !is_blank(lines[j]) && lines[j].find('|') != std::string::npos;
           ++j) {
        table.rows.push_back(parse_table_row(lines[j]));
      }
      doc.blocks.push_back({std::move(table)});
      i = j;
      continue;
    }
    if (auto marker = marker_at(line)) {
      i = parse_list(lines, i, *marker, depth, doc);
      continue;
    }

    std::string joined;
    std::size_t j = i;
    for (; j < lines.size(); ++j) {
      std::string_view l = lines[j];
      if (j > i && (is_blank(l) || parse_heading(l) || marker_at(l) || open_fence(l) ||
                    is_thematic_break(l))) {
        break;
      }
      l = trim_start(l);
      if (l.starts_with("> ")) {
        l.remove_prefix(2);
      } else if (l.starts_with('>')) {
        l.remove_prefix(1);
      }
      if (j > i) joined += ' ';
      joined += trim(l);
    }
    doc.blocks.push_back({Paragraph{parse_inline(joined)}});
    i = j;
  }
  return doc;
}

struct InlineStyle {
  std::optional<std::string> link;
  bool bold = false;
  bool italic = false;
};

using Chars = std::u32string_view;

std::size_t char_run(Chars text, std::size_t at, char32_t c) {
  std::size_t n = 0;
  while (at + n < text.size() && text[at + n] == c) ++n;
  return n;
}

struct Link {
  std::size_t text_begin;
  std::size_t text_end;
  std::u32string url;
  std::size_t end;
};

constexpr std::size_t kNoMatch = std::u32string_view::npos;

// For every opening character its closing partner (kNoMatch when unclosed), escapes skipped.
// One pass instead of a walk per opener keeps many unclosed brackets linear.
std::vector<std::size_t> match_pairs(Chars text, char32_t open, char32_t close) {
  std::vector<std::size_t> partner(text.size(), kNoMatch);
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\\') {
      ++i;
    } else if (text[i] == open) {
      stack.push_back(i);
    } else if (text[i] == close && !stack.empty()) {
      partner[stack.back()] = i;
      stack.pop_back();
    }
  }
  return partner;
}

class SpanParser {
 public:
  SpanParser(Chars text, const InlineStyle& style, SpanList& out, int depth)
      : text_(text), style_(style), out_(out), depth_(depth) {}

  void run() {
    bool nesting_allowed = depth_ < kMaxNesting;
    while (p_ < text_.size()) {
      char32_t c = text_[p_];
      if (c == U'\\') {
        if (p_ + 1 < text_.size()) {
          pending_ += text_[p_ + 1];
          p_ += 2;
        } else {
          literal();
        }
      } else if (c == U'`') {
        code_span();
      } else if (!nesting_allowed) {
        literal();
      } else if (c == U'!' && p_ + 1 < text_.size() && text_[p_ + 1] == U'[') {
        if (auto link = parse_link(p_ + 1)) {
          flush();
          nested(link->text_begin, link->text_end, style_);
          p_ = link->end;
        } else {
          literal();
        }
      } else if (c == U'[') {
        if (auto link = parse_link(p_)) {
          flush();
          InlineStyle linked = style_;
          linked.link = from_scalars(link->url);
          nested(link->text_begin, link->text_end, linked);
          p_ = link->end;
        } else {
          literal();
        }
      } else if (c == U'*' || c == U'_') {
        emphasis(c);
      } else if (c == U'~') {
        strike();
      } else {
        literal();
      }
    }
    flush();
  }

 private:
  void literal() { pending_ += text_[p_++]; }

  std::optional<Link> parse_link(std::size_t s) {
    if (brackets_.empty()) {
      brackets_ = match_pairs(text_, U'[', U']');
      parens_ = match_pairs(text_, U'(', U')');
    }
    std::size_t close = brackets_[s];
    if (close == kNoMatch || close + 1 >= text_.size() || text_[close + 1] != U'(') {
      return std::nullopt;
    }
    std::size_t open = close + 1;
    std::size_t close_paren = parens_[open];
    if (close_paren == kNoMatch) return std::nullopt;
    std::size_t b = open + 1;
    while (b < close_paren && is_whitespace(text_[b])) ++b;
    std::size_t e = b;
    while (e < close_paren && !is_whitespace(text_[e])) ++e;
    if (b == e) return std::nullopt;
    return Link{s + 1, close, std::u32string(text_.substr(b, e - b)), close_paren + 1};
  }

  void flush() {
    if (pending_.empty()) return;
    out_.push_back({from_scalars(pending_), style_.link, style_.bold, style_.italic, false});
    pending_.clear();
  }

  void nested(std::size_t begin, std::size_t end, const InlineStyle& style) {
    SpanParser(text_.substr(begin, end - begin), style, out_, depth_ + 1).run();
  }

  void emphasis(char32_t c) {
    std::size_t d = char_run(text_, p_, c) == 1 ? 1 : 2;
    // No emphasis inside words such as snake_case.
    if (c == U'_' && p_ > 0 && is_alphanumeric(text_[p_ - 1]) && p_ + d < text_.size() &&
        is_alphanumeric(text_[p_ + d])) {
      return literal();
    }
    std::size_t q = p_ + d;
    std::optional<std::size_t> closer;
    while (q < text_.size()) {
      if (text_[q] == U'\\') {
        q += 2;
      } else if (text_[q] == c) {
        std::size_t run = char_run(text_, q, c);
        if (run >= d) {
          closer = q;
          break;
        }
        q += run;
      } else {
        ++q;
      }
    }
    if (!closer) return literal();
    std::size_t begin = p_ + d;
    if (*closer == begin || is_whitespace(text_[begin]) || is_whitespace(text_[*closer - 1])) {
      return literal();
    }
    flush();
    InlineStyle inner = style_;
    (d == 1 ? inner.italic : inner.bold) = true;
    nested(begin, *closer, inner);
    p_ = *closer + d;
  }

  void code_span() {
    std::size_t n = char_run(text_, p_, U'`');
    std::size_t q = p_ + n;
    if (code_fail_from_ != kNoMatch && q >= code_fail_from_ && n > code_fail_longest_) {
      return literal();
    }
    std::size_t from = q;
    std::size_t longest = 0;
    std::optional<std::size_t> closer;
    while (q < text_.size()) {
      if (text_[q] == U'\\') {
        q += 2;
      } else if (text_[q] == U'`') {
        std::size_t run = char_run(text_, q, U'`');
        if (run >= n) {
          closer = q;
          break;
        }
        longest = std::max(longest, run);
        q += run;
      } else {
        ++q;
      }
    }
    if (!closer) {
      code_fail_from_ = from;
      code_fail_longest_ = longest;
      return literal();
    }
    flush();
    std::string code = from_scalars(text_.substr(p_ + n, *closer - p_ - n));
    out_.push_back({std::string(trim(code)), style_.link, style_.bold, style_.italic, true});
    p_ = *closer + n;
  }

  void strike() {
    if (p_ + 2 >= text_.size() || text_[p_ + 1] != U'~') return literal();
    std::size_t q = p_ + 2;
    std::optional<std::size_t> closer;
    while (q < text_.size()) {
      if (text_[q] == U'\\') {
        q += 2;
      } else if (text_[q] == U'~' && char_run(text_, q, U'~') >= 2) {
        closer = q;
        break;
      } else {
        ++q;
      }
    }
    if (!closer) return literal();
    flush();
    nested(p_ + 2, *closer, style_);
    p_ = *closer + 2;
  }

  Chars text_;
  const InlineStyle& style_;
  SpanList& out_;
  int depth_;
  std::size_t p_ = 0;
  std::u32string pending_;
  std::vector<std::size_t> brackets_;
  std::vector<std::size_t> parens_;
  // A failed code-span search: no backtick run longer than code_fail_longest_ follows
  // code_fail_from_, so a longer opener starting there or later fails at once.
  std::size_t code_fail_from_ = kNoMatch;
  std::size_t code_fail_longest_ = 0;
};

}  // namespace

SpanList parse_inline(std::string_view text) {
  std::u32string chars = to_scalars(text);
  SpanList raw;
  InlineStyle start;
  SpanParser(chars, start, raw, 0).run();

  SpanList merged;
  for (auto& span : raw) {
    if (span.text.empty()) continue;
    if (!merged.empty()) {
      MarkdownSpan& last = merged.back();
      if (last.bold == span.bold && last.italic == span.italic && last.code == span.code &&
          last.link == span.link) {
        last.text += span.text;
        continue;
      }
    }
    merged.push_back(std::move(span));
  }
  return merged;
}

MarkdownDocument parse_markdown(std::string_view text) {
  std::string normal;
  normal.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      normal += '\n';
    } else {
      normal += text[i];
    }
  }
  Lines lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = normal.find('\n', start);
    std::string_view piece = std::string_view(normal).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    std::string line;
    line.reserve(piece.size());
    for (char c : piece) {
      if (c == '\t') {
        line += "    ";
      } else {
        line += c;
      }
    }
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parse_blocks(lines, 0);
}

}  // namespace sondrel::markdown
