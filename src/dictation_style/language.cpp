#include "dictation_style/language.hpp"

#include "base/text.hpp"

namespace sondrel::dictation_style {

namespace {
constexpr std::string_view kLanguageKey = "language";
constexpr std::string_view kTranslationTargetKey = "translationTargetLanguage";

std::optional<std::string> read_string(shell::SettingsStore* store, std::string_view key) {
  if (store == nullptr) return std::nullopt;
  std::optional<nlohmann::json> value = store->get(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}
}  // namespace

bool is_automatic_language(std::string_view language) {
  std::string_view trimmed = trim(language);
  if (trimmed.empty()) return true;
  std::string lowered = ascii_lowercase(trimmed);
  return lowered == "auto" || lowered == "system";
}

bool is_english_language(std::string_view language) {
  std::string lowered = ascii_lowercase(trim(language));
  if (lowered == "en") return true;
  return lowered.size() > 2 && lowered.starts_with("en") && lowered[2] == '-';
}

std::string load_dictation_language(shell::SettingsStore* store) {
  return read_string(store, kLanguageKey).value_or(std::string(kDefaultDictationLanguage));
}

std::optional<std::string> load_translation_target(shell::SettingsStore* store) {
  std::optional<std::string> stored = read_string(store, kTranslationTargetKey);
  if (!stored) return std::nullopt;
  std::string_view trimmed = trim(*stored);
  if (trimmed.empty()) return std::nullopt;
  std::string lowered = ascii_lowercase(trimmed);
  if (lowered == "none" || lowered == "system") return std::nullopt;
  std::string_view base = std::string_view(lowered).substr(0, lowered.find_first_of("_-"));
  if (base.empty()) return std::nullopt;
  if (!translation_language_name(base)) return std::nullopt;
  return std::string(base);
}

std::optional<std::string_view> translation_language_name(std::string_view code) {
  for (const TranslationLanguage& language : kTranslationLanguages) {
    if (language.code == code) return language.name;
  }
  return std::nullopt;
}

}  // namespace sondrel::dictation_style
