// The fast matcher against a plain, position-by-position scan that tries every snippet in turn,
// on random texts and snippet lists drawn from a small alphabet so that matches, near misses,
// case changes and boundary characters are frequent.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_set>

#include "base/text.hpp"
#include "spoken_snippets/spoken_snippets.hpp"

namespace sondrel::spoken_snippets {
namespace {

struct Plain {
  std::string trigger_lowered;
  size_t length;
  std::string expansion;
};

bool word_char(const std::string& c) {
  char32_t s = to_scalars(c)[0];
  return is_alphabetic(s) || is_numeric(s) || s == U'\'' || s == U'_' || s == U'\u2019';
}

std::vector<std::string> chars_of(std::string_view text) {
  std::vector<std::string> chars;
  while (!text.empty()) {
    std::string_view c = first_chars(text, 1);
    chars.emplace_back(c);
    text.remove_prefix(c.size());
  }
  return chars;
}

std::string plain_expand(std::string_view text, const std::vector<SpokenSnippetEntry>& pairs) {
  if (text.empty()) return "";
  std::vector<Plain> prepared;
  std::unordered_set<std::string> seen;
  for (const SpokenSnippetEntry& p : pairs) {
    std::string t(trim(p.trigger));
    for (bool changed = true; changed;) {
      std::string before = t;
      t = std::string(trim_end(t));
      while (!t.empty() && std::string_view(".,!?:;").find(t.back()) != std::string_view::npos) {
        t.pop_back();
      }
      changed = t != before;
    }
    if (t.empty()) continue;
    std::string e(trim(p.expansion));
    if (e.empty()) continue;
    std::string lowered = to_lowercase(t);
    if (!seen.insert(lowered).second) continue;
    prepared.push_back({lowered, char_count(t), e});
  }
  std::stable_sort(prepared.begin(), prepared.end(),
                   [](const Plain& a, const Plain& b) { return a.length > b.length; });

  std::vector<std::string> chars = chars_of(text);
  std::string out;
  size_t i = 0;
  while (i < chars.size()) {
    if (i > 0 && word_char(chars[i - 1])) {
      out += chars[i++];
      continue;
    }
    const Plain* hit = nullptr;
    for (const Plain& s : prepared) {
      if (i + s.length > chars.size()) continue;
      std::string spelled;
      for (size_t k = i; k < i + s.length; ++k) spelled += to_lowercase(chars[k]);
      if (spelled != s.trigger_lowered) continue;
      if (i + s.length < chars.size() && word_char(chars[i + s.length])) continue;
      hit = &s;
      break;
    }
    if (hit == nullptr) {
      out += chars[i++];
    } else {
      out += hit->expansion;
      i += hit->length;
    }
  }
  return out;
}

TEST(SnippetMatcherDifferential, AgreesWithPlainScan) {
  const std::vector<std::string> wide{
      "a", "b", "A", "B",  "c",  " ", " ", " ",      ".", ",", "!", "'",  "_",    "1", "\u2019",
      "é", "É", "ß", "SS", "ss", "İ", "i", "\u0307", "Σ", "σ", "ς", "\t", "\xff", "-", "?"};
  // Characters whose lower-cased forms overlap ("İ" is "i" + U+0307 once lower-cased), so that
  // lengths before and after lower-casing disagree often.
  const std::vector<std::string> narrow{"İ", "i", "\u0307", "x", " ", "ß", "s", "S", "ẞ"};
  std::mt19937 random(20261215);
  const std::vector<std::string>* alphabet_in_use = &wide;
  auto piece = [&](size_t max_chars) {
    const std::vector<std::string>& alphabet = *alphabet_in_use;
    std::string s;
    size_t n = std::uniform_int_distribution<size_t>(0, max_chars)(random);
    for (size_t k = 0; k < n; ++k) {
      s += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
    }
    return s;
  };
  for (int round = 0; round < 4000; ++round) {
    alphabet_in_use = round % 2 == 0 ? &wide : &narrow;
    std::vector<SpokenSnippetEntry> pairs;
    size_t count = std::uniform_int_distribution<size_t>(0, 8)(random);
    for (size_t k = 0; k < count; ++k) pairs.push_back({piece(4), piece(3)});
    std::string text = piece(40);
    ASSERT_EQ(expand_spoken_snippets(text, pairs), plain_expand(text, pairs))
        << "round " << round << " text \"" << text << "\"";
  }
}

}  // namespace
}  // namespace sondrel::spoken_snippets
