#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json_fields.hpp"
#include "base/json_reader.hpp"
#include "shell/shell.hpp"

// The words the user wants spelled a certain way, as the Dictionary page stores them under
// "personalDictionary"; entries learned from past dictations are listed by id in
// "rememberedDictionaryIds".
namespace sondrel::dictation_style {

struct PersonalDictionaryEntry {
  static constexpr JsonReading json_reading{"struct PersonalDictionaryEntry"};
  std::optional<std::string> id;
  std::optional<std::string> updated_at;  // ISO 8601 as the web UI writes it; compared as text
  std::string word;
  std::optional<std::string> spoken_as;  // how the word sounds or tends to be transcribed

  friend bool operator==(const PersonalDictionaryEntry&, const PersonalDictionaryEntry&) = default;
};
template <typename V>
void visit_fields(V& v, PersonalDictionaryEntry& entry) {
  v("id", entry.id);
  v("updatedAt", entry.updated_at);
  v("word", entry.word);
  v("spokenAs", entry.spoken_as);
}

// Object form only; "word" is required, the others may be missing or null, unknown keys are
// skipped.

// The stored list in priority order (typed entries before remembered ones, newest "updatedAt"
// first within each, entries without one last, otherwise stored order), with words and
// "spokenAs" trimmed, blank words dropped and words equal after lower-casing kept once. Any
// malformed entry, a missing key or a null store gives the empty list. Read anew every call:
// the order decides which words become key terms, so it must follow the latest edit.
std::vector<PersonalDictionaryEntry> load_personal_dictionary(shell::SettingsStore* store);

}  // namespace sondrel::dictation_style
