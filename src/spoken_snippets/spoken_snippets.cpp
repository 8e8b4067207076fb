#include "spoken_snippets/spoken_snippets.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include "base/text.hpp"

namespace sondrel::spoken_snippets {

namespace {

constexpr std::string_view kSnippetsKey = "spokenSnippets";
constexpr std::string_view kTriggerTrailingMarks = ".,!?:;";

struct PreparedSnippet {
  size_t index = 0;       // position in the given list
  std::string lowered;    // the trigger, lower-cased in full
  size_t length = 0;      // the trigger's length in characters before lower-casing
  std::string expansion;  // trimmed
};

std::string_view prepare_trigger(std::string_view trigger) {
  std::string_view t = trim(trigger);
  for (;;) {
    std::string_view before = t;
    t = trim_end(t);
    while (!t.empty() && kTriggerTrailingMarks.find(t.back()) != std::string_view::npos) {
      t.remove_suffix(1);
    }
    if (t == before) return t;
  }
}

// In list order, blank and repeated triggers dropped, then longest first (stable).
std::vector<PreparedSnippet> prepare_snippets(std::span<const SpokenSnippetEntry> pairs) {
  std::vector<PreparedSnippet> prepared;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < pairs.size(); ++i) {
    std::string_view trigger = prepare_trigger(pairs[i].trigger);
    if (trigger.empty()) continue;
    std::string_view expansion = trim(pairs[i].expansion);
    if (expansion.empty()) continue;
    std::string lowered = to_lowercase(trigger);
    if (!seen.insert(lowered).second) continue;
    prepared.push_back({i, std::move(lowered), char_count(trigger), std::string(expansion)});
  }
  std::stable_sort(
      prepared.begin(), prepared.end(),
      [](const PreparedSnippet& a, const PreparedSnippet& b) { return a.length > b.length; });
  return prepared;
}

bool is_word_scalar(char32_t c) {
  return c == U'\'' || c == U'_' || c == U'\u2019' || is_alphabetic(c) || is_numeric(c);
}

bool is_ascii_word_byte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '\'' ||
         b == '_';
}

// One character of the scanned text: its length in bytes and whether it is a word character.
struct TextChar {
  size_t length;
  bool is_word;
};

TextChar char_at(std::string_view text, size_t offset) {
  auto byte = static_cast<unsigned char>(text[offset]);
  if (byte < 0x80) return {1, is_ascii_word_byte(byte)};
  std::string_view piece = first_chars(text.substr(offset), 1);
  std::u32string scalar = to_scalars(piece);  // an invalid sequence is U+FFFD: no word char
  return {piece.size(), is_word_scalar(scalar[0])};
}

// The lower-cased triggers as a byte trie, so that each word start costs one walk along the
// text instead of one comparison per snippet. Triggers are unique once lower-cased, so a node
// ends at most one of them. Edges sit in one array, linked per node, to keep building cheap.
class TriggerTrie {
 public:
  static constexpr int32_t kNone = -1;

  explicit TriggerTrie(const std::vector<PreparedSnippet>& snippets) {
    root_.fill(kNone);
    size_t bytes = 0;
    for (const PreparedSnippet& snippet : snippets) bytes += snippet.lowered.size();
    nodes_.reserve(bytes + 1);
    edges_.reserve(bytes);
    nodes_.push_back({});
    for (size_t s = 0; s < snippets.size(); ++s) {
      int32_t node = 0;
      for (char c : snippets[s].lowered) node = child_or_add(node, static_cast<unsigned char>(c));
      nodes_[node].snippet = static_cast<int32_t>(s);
    }
  }

  int32_t step(int32_t node, unsigned char byte) const {
    if (node == 0) return root_[byte];
    for (int32_t e = nodes_[node].first_edge; e != kNone; e = edges_[e].next_sibling) {
      if (edges_[e].byte == byte) return edges_[e].child;
    }
    return kNone;
  }

  int32_t snippet_at(int32_t node) const { return nodes_[node].snippet; }

 private:
  struct Node {
    int32_t first_edge = kNone;
    int32_t snippet = kNone;
  };
  struct Edge {
    int32_t next_sibling;
    int32_t child;
    unsigned char byte;
  };

  int32_t child_or_add(int32_t node, unsigned char byte) {
    if (int32_t next = step(node, byte); next != kNone) return next;
    auto added = static_cast<int32_t>(nodes_.size());
    nodes_.push_back({});
    if (node == 0) {
      root_[byte] = added;
    } else {
      edges_.push_back({nodes_[node].first_edge, added, byte});
      nodes_[node].first_edge = static_cast<int32_t>(edges_.size() - 1);
    }
    return added;
  }

  std::array<int32_t, 256> root_{};
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
};

// Walks the trie from `node` along the character's lower-cased bytes.
int32_t step_char(const TriggerTrie& trie, int32_t node, std::string_view character) {
  if (character.size() == 1) {
    auto byte = static_cast<unsigned char>(character[0]);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
    if (byte < 0x80) return trie.step(node, byte);
  }
  for (char c : to_lowercase(character)) {
    node = trie.step(node, static_cast<unsigned char>(c));
    if (node == TriggerTrie::kNone) break;
  }
  return node;
}

size_t count_occurrences(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
  if (needle.empty()) return;
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
    out.append(text, from, at - from).append(replacement);
    from = at + needle.size();
  }
  out.append(text, from);
  text = std::move(out);
}

}  // namespace

std::vector<SpokenSnippetEntry> load_spoken_snippets(shell::SettingsStore* store) {
  if (store == nullptr) return {};
  std::optional<nlohmann::json> stored = store->get(kSnippetsKey);
  if (!stored) return {};
  Result<std::vector<SpokenSnippetEntry>> snippets =
      read_json_value<std::vector<SpokenSnippetEntry>>(*stored);
  if (!snippets) return {};
  return std::move(*snippets);
}

std::string apply_spoken_snippets(shell::SettingsStore* store, std::string_view text) {
  if (trim(text).empty()) return std::string(text);
  std::vector<SpokenSnippetEntry> snippets = load_spoken_snippets(store);
  if (snippets.empty()) return std::string(text);
  return expand_spoken_snippets(text, snippets);
}

std::string expand_spoken_snippets(std::string_view text,
                                   std::span<const SpokenSnippetEntry> pairs) {
  if (text.empty()) return {};
  std::vector<PreparedSnippet> snippets = prepare_snippets(pairs);
  if (snippets.empty()) return std::string(text);
  TriggerTrie trie(snippets);

  std::string out;
  out.reserve(text.size());
  size_t copied_from = 0;  // input before this offset is in `out` already
  size_t pos = 0;
  bool after_word_char = false;  // whether the input character before `pos` is a word character
  while (pos < text.size()) {
    TextChar here = char_at(text, pos);
    if (!after_word_char) {
      // The longest trigger that matches here wins, and matches of different lengths are
      // distinct triggers, so the last match along the walk is the one to take.
      int32_t node = 0;
      int32_t matched = TriggerTrie::kNone;
      size_t matched_end = pos;
      bool matched_ends_in_word_char = false;
      size_t chars = 0;
      for (size_t at = pos; at < text.size();) {
        TextChar c = at == pos ? here : char_at(text, at);
        node = step_char(trie, node, text.substr(at, c.length));
        if (node == TriggerTrie::kNone) break;
        at += c.length;
        ++chars;
        int32_t s = trie.snippet_at(node);
        if (s != TriggerTrie::kNone && snippets[s].length == chars &&
            (at == text.size() || !char_at(text, at).is_word)) {
          matched = s;
          matched_end = at;
          matched_ends_in_word_char = c.is_word;
        }
      }
      if (matched != TriggerTrie::kNone) {
        out.append(text, copied_from, pos - copied_from);
        out += snippets[matched].expansion;
        copied_from = matched_end;
        pos = matched_end;
        after_word_char = matched_ends_in_word_char;
        continue;
      }
    }
    after_word_char = here.is_word;
    pos += here.length;
  }
  out.append(text, copied_from);
  return out;
}

SnippetProtection protect_spoken_snippets(std::string_view text,
                                          std::span<const SpokenSnippetEntry> snippets) {
  std::vector<const SpokenSnippetEntry*> candidates;
  for (const SpokenSnippetEntry& snippet : snippets) {
    if (!trim(snippet.expansion).empty()) candidates.push_back(&snippet);
  }

  std::string prefix(kPlaceholderPrefix);
  auto prefix_occurs = [&] {
    if (text.find(prefix) != std::string_view::npos) return true;
    return std::any_of(candidates.begin(), candidates.end(), [&](const SpokenSnippetEntry* c) {
      return c->expansion.find(prefix) != std::string::npos;
    });
  };
  while (prefix_occurs()) prefix += '_';

  std::vector<SpokenSnippetEntry> pairs;
  pairs.reserve(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    pairs.push_back({candidates[i]->trigger, prefix + std::to_string(i) + "__"});
  }

  SnippetProtection protection;
  protection.text = expand_spoken_snippets(text, pairs);
  protection.prefix = prefix;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (protection.text.find(pairs[i].expansion) == std::string::npos) continue;
    protection.placeholders.push_back(
        {std::move(pairs[i].expansion), std::string(trim(candidates[i]->expansion))});
  }
  return protection;
}

std::optional<std::string> restore_snippet_placeholders(const SnippetProtection& protection,
                                                        std::string_view returned) {
  if (count_occurrences(protection.text, protection.prefix) !=
      count_occurrences(returned, protection.prefix)) {
    return std::nullopt;
  }
  for (const SnippetPlaceholder& placeholder : protection.placeholders) {
    if (count_occurrences(protection.text, placeholder.placeholder) !=
        count_occurrences(returned, placeholder.placeholder)) {
      return std::nullopt;
    }
  }
  std::string restored(returned);
  for (const SnippetPlaceholder& placeholder : protection.placeholders) {
    replace_all(restored, placeholder.placeholder, placeholder.expansion);
  }
  return restored;
}

}  // namespace sondrel::spoken_snippets
