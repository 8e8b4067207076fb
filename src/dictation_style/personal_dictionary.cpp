#include "dictation_style/personal_dictionary.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "base/text.hpp"

namespace sondrel::dictation_style {

namespace {
constexpr std::string_view kDictionaryKey = "personalDictionary";
constexpr std::string_view kRememberedIdsKey = "rememberedDictionaryIds";

// A missing key and a value that does not decode both give the empty list.
template <typename T>
std::vector<T> read_list_setting(shell::SettingsStore* store, std::string_view key) {
  std::optional<nlohmann::json> value = store->get(key);
  if (!value) return {};
  Result<std::vector<T>> decoded = read_json_value<std::vector<T>>(*value);
  if (!decoded) return {};
  return std::move(*decoded);
}
}  // namespace

std::vector<PersonalDictionaryEntry> load_personal_dictionary(shell::SettingsStore* store) {
  if (store == nullptr) return {};
  std::vector<PersonalDictionaryEntry> stored =
      read_list_setting<PersonalDictionaryEntry>(store, kDictionaryKey);
  if (stored.empty()) return {};

  std::vector<std::string> remembered_list =
      read_list_setting<std::string>(store, kRememberedIdsKey);
  std::unordered_set<std::string> remembered(remembered_list.begin(), remembered_list.end());
  auto is_remembered = [&](const PersonalDictionaryEntry& entry) {
    return entry.id && remembered.contains(*entry.id);
  };

  std::stable_sort(stored.begin(), stored.end(),
                   [&](const PersonalDictionaryEntry& a, const PersonalDictionaryEntry& b) {
                     bool a_remembered = is_remembered(a);
                     bool b_remembered = is_remembered(b);
                     if (a_remembered != b_remembered) return b_remembered;
                     if (a.updated_at.has_value() != b.updated_at.has_value()) {
                       return a.updated_at.has_value();
                     }
                     return a.updated_at && *a.updated_at > *b.updated_at;
                   });

  std::vector<PersonalDictionaryEntry> cleaned;
  std::unordered_set<std::string> seen_words;
  for (PersonalDictionaryEntry& entry : stored) {
    std::string word(trim(entry.word));
    if (word.empty()) continue;
    if (!seen_words.insert(to_lowercase(word)).second) continue;
    entry.word = std::move(word);
    if (entry.spoken_as) {
      std::string_view spoken = trim(*entry.spoken_as);
      entry.spoken_as = spoken.empty() ? std::nullopt : std::optional<std::string>(spoken);
    }
    cleaned.push_back(std::move(entry));
  }
  return cleaned;
}

}  // namespace sondrel::dictation_style
