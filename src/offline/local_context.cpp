#include "offline/local_context.hpp"

#include <algorithm>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "command_mode/user_profile.hpp"
#include "dictation_style/language.hpp"
#include "offline/engine.hpp"

namespace sondrel::offline {
namespace {

using json = nlohmann::json;

constexpr size_t kReferenceItems = 80;
constexpr size_t kReferenceBudget = 6000;
constexpr size_t kHintsBudget = 2000;
constexpr size_t kLanguageChars = 16;
constexpr size_t kWordChars = 120;
constexpr size_t kSpokenChars = 160;
constexpr size_t kFullNameChars = 240;
constexpr size_t kDetailChars = 400;

std::string read_language(shell::SettingsStore* store) {
  if (store == nullptr) return std::string(dictation_style::kDefaultDictationLanguage);
  std::optional<shell::Json> value = store->get("language");
  if (!value || !value->is_string()) {
    return std::string(dictation_style::kDefaultDictationLanguage);
  }
  std::string language = value->get<std::string>();
  if (dictation_style::is_automatic_language(language)) return "auto";
  return language;
}

bool profile_belongs_to_user(shell::SettingsStore* store,
                             const std::optional<std::string>& signed_in_user) {
  if (store == nullptr) return true;
  std::optional<shell::Json> owner = store->get("accountUserProfileOwnerUserId");
  if (!owner || !owner->is_string()) return true;
  return signed_in_user && *signed_in_user == owner->get<std::string>();
}

json profile_json(const command_mode::UserProfile& p) {
  return {{"firstName", p.first_name},
          {"lastName", p.last_name},
          {"phone", p.phone},
          {"email", p.email},
          {"address", p.address}};
}

std::string string_member(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string squash_and_clip(std::string_view text, size_t max_chars) {
  std::string squashed = collapse_whitespace(text);
  return std::string(first_chars(squashed, max_chars));
}

LocalContext load_local_context(shell::SettingsStore* store,
                                const std::optional<std::string>& signed_in_user) {
  LocalContext context;
  context.language = read_language(store);
  if (profile_belongs_to_user(store, signed_in_user)) {
    context.profile = profile_json(command_mode::load_user_profile(store));
  }
  context.dictionary = dictation_style::load_personal_dictionary(store);
  context.snippets = spoken_snippets::load_spoken_snippets(store);
  return context;
}

LocalContext load_local_context(Engine& engine, shell::Shell& shell) {
  Result<std::shared_ptr<shell::SettingsStore>> store = shell.open_store(kSettingsFileName);
  return load_local_context(store ? store->get() : nullptr,
                            engine.host().current_account_user_id());
}

json build_personalization_reference(const LocalContext& context) {
  json details = json::object();
  for (const char* key : {"firstName", "lastName", "email", "phone", "address"}) {
    std::string value = string_member(context.profile, key);
    if (!trim(value).empty()) details[key] = squash_and_clip(value, kDetailChars);
  }
  json reference = {
      {"appName", kAppName}, {"dictionary", json::array()}, {"myDetails", std::move(details)}};
  size_t total = reference.dump().size();
  const size_t count = std::min(context.dictionary.size(), kReferenceItems);
  for (size_t i = 0; i < count; ++i) {
    const PersonalDictionaryEntry& entry = context.dictionary[i];
    json item = {
        {"spokenAs",
         entry.spoken_as ? json(squash_and_clip(*entry.spoken_as, kSpokenChars)) : json(nullptr)},
        {"word", squash_and_clip(entry.word, kWordChars)}};
    total += item.dump().size();
    if (total > kReferenceBudget) break;
    reference["dictionary"].push_back(std::move(item));
  }
  return reference;
}

std::string build_recognition_hints(const LocalContext& context) {
  std::vector<std::string> candidates = {std::string(kAppName)};
  std::string full_name = string_member(context.profile, "firstName") + " " +
                          string_member(context.profile, "lastName");
  if (!trim(full_name).empty()) candidates.push_back(squash_and_clip(full_name, kFullNameChars));
  for (const PersonalDictionaryEntry& entry : context.dictionary) {
    candidates.push_back(squash_and_clip(entry.word, kWordChars));
    if (entry.spoken_as) candidates.push_back(squash_and_clip(*entry.spoken_as, kSpokenChars));
  }
  for (const SpokenSnippetEntry& snippet : context.snippets) {
    candidates.push_back(squash_and_clip(snippet.trigger, kWordChars));
  }

  std::vector<std::string> accepted;
  size_t sum = 0;
  for (std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    if (std::find(accepted.begin(), accepted.end(), candidate) != accepted.end()) continue;
    sum += candidate.size();
    if (sum > kHintsBudget) break;
    accepted.push_back(std::move(candidate));
  }
  json hints = {{"languageHint", squash_and_clip(context.language, kLanguageChars)},
                {"spellingsAndPhrases", accepted}};
  return hints.dump();
}

std::string apply_dictionary_spellings(std::span<const PersonalDictionaryEntry> dictionary,
                                       std::string_view text) {
  std::vector<SpokenSnippetEntry> pairs;
  for (const PersonalDictionaryEntry& entry : dictionary) {
    if (entry.spoken_as && !trim(*entry.spoken_as).empty()) {
      pairs.push_back({*entry.spoken_as, entry.word});
    }
    pairs.push_back({entry.word, entry.word});
  }
  return spoken_snippets::expand_spoken_snippets(text, pairs);
}

}  // namespace sondrel::offline
