#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.hpp"
#include "base/json_reader.hpp"
#include "shell/shell.hpp"

// Spoken snippets: a short trigger phrase said in a dictation is replaced by a longer stored
// text. The matcher takes any list of trigger and replacement pairs, so the local engine also
// uses it to force exact dictionary spellings.
namespace sondrel::spoken_snippets {

inline constexpr std::string_view kPlaceholderPrefix = "__SONDREL_SNIPPET_";

// One stored snippet of "spokenSnippets"; also a plain (trigger, replacement) pair.
struct SpokenSnippetEntry {
  static constexpr JsonReading json_reading{"struct SpokenSnippetEntry"};
  std::string trigger;
  std::string expansion;

  friend bool operator==(const SpokenSnippetEntry&, const SpokenSnippetEntry&) = default;
};
template <typename V>
void visit_fields(V& v, SpokenSnippetEntry& entry) {
  v("trigger", entry.trigger);
  v("expansion", entry.expansion);
}

// Object form only, both keys required strings; unknown keys are skipped.

// A placeholder token that occurs in a protected text, and the trimmed expansion it stands for.
struct SnippetPlaceholder {
  std::string placeholder;
  std::string expansion;

  friend bool operator==(const SnippetPlaceholder&, const SnippetPlaceholder&) = default;
};

struct SnippetProtection {
  std::string text;    // the transcript with every recognised trigger replaced by its token
  std::string prefix;  // kPlaceholderPrefix, lengthened by "_" until it was unique
  std::vector<SnippetPlaceholder> placeholders;  // snippet order, only tokens found in `text`
};

// "spokenSnippets" in stored order; a missing key, a malformed entry or a null store give the
// empty list. Read anew every call.
std::vector<SpokenSnippetEntry> load_spoken_snippets(shell::SettingsStore* store);

// The text with the stored snippets expanded; a blank text or an empty list leave it unchanged.
std::string apply_spoken_snippets(shell::SettingsStore* store, std::string_view text);

// Replaces whole-word, case-insensitive occurrences of the triggers by their trimmed
// replacements in one left-to-right pass, longest trigger first; a replacement is never scanned
// again. Triggers lose surrounding white space and trailing ".,!?:;"; a pair whose trigger or
// replacement ends up empty is skipped, and of triggers equal after lower-casing the first wins.
std::string expand_spoken_snippets(std::string_view text,
                                   std::span<const SpokenSnippetEntry> pairs);

// Hides every trigger that expansion would replace behind a placeholder token the local model
// must carry through unchanged.
SnippetProtection protect_spoken_snippets(std::string_view text,
                                          std::span<const SpokenSnippetEntry> snippets);

// Puts the expansions back into the model's answer; none when the answer holds the prefix, or
// any token, a different number of times than the protected text did.
std::optional<std::string> restore_snippet_placeholders(const SnippetProtection& protection,
                                                        std::string_view returned);

}  // namespace sondrel::spoken_snippets
