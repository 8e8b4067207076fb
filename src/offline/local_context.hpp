#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictation_style/personal_dictionary.hpp"
#include "shell/shell.hpp"
#include "spoken_snippets/spoken_snippets.hpp"

// The user's vocabulary and details as the local models get them: one snapshot read from the
// settings store per dictation or request, and the three forms the local prompts carry. JSON
// built here is an ordinary (key-sorted) object, and every length limit counts its compact text.
namespace sondrel::offline {

class Engine;

using dictation_style::PersonalDictionaryEntry;
using spoken_snippets::SpokenSnippetEntry;

inline constexpr std::string_view kAppName = "Sondrel";

struct LocalContext {
  std::vector<PersonalDictionaryEntry> dictionary;
  std::vector<SpokenSnippetEntry> snippets;
  std::string language;
  nlohmann::json profile = nlohmann::json::object();
};

// Never fails: a store that cannot be opened or a value that does not decode gives defaults.
// The saved profile is left out when it is marked as another account's (or nobody is signed in
// while it is marked).
LocalContext load_local_context(Engine& engine, shell::Shell& shell);
// The same on a store (null: cannot be opened) and the signed-in account.
LocalContext load_local_context(shell::SettingsStore* store,
                                const std::optional<std::string>& signed_in_user);

// {"appName", "dictionary": at most 80 items within a 6000-byte running total, "myDetails"}.
nlohmann::json build_personalization_reference(const LocalContext& context);

// The compact JSON text {"languageHint", "spellingsAndPhrases"}: the product name, the full
// name, dictionary words and spoken forms, snippet triggers, each once, within 2000 bytes.
std::string build_recognition_hints(const LocalContext& context);

// Every spoken form becomes its word, and every other capitalisation of a word becomes the
// word as the dictionary writes it (whole words only).
std::string apply_dictionary_spellings(std::span<const PersonalDictionaryEntry> dictionary,
                                       std::string_view text);

// White-space runs become one space, the ends are trimmed, and the result keeps its first
// `max_chars` characters.
std::string squash_and_clip(std::string_view text, size_t max_chars);

}  // namespace sondrel::offline
