#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

// The dictation language ("language") and the translate hotkey's target
// ("translationTargetLanguage"), as every reader of those settings interprets them.
namespace sondrel::dictation_style {

struct TranslationLanguage {
  std::string_view code;
  std::string_view name;  // English display name, reported when a translate dictation starts
};

// The supported translation targets, in the web UI's order.
inline constexpr std::array<TranslationLanguage, 16> kTranslationLanguages{{
    {"en", "English"},
    {"es", "Spanish"},
    {"fr", "French"},
    {"de", "German"},
    {"it", "Italian"},
    {"pt", "Portuguese"},
    {"nl", "Dutch"},
    {"pl", "Polish"},
    {"ru", "Russian"},
    {"ja", "Japanese"},
    {"ko", "Korean"},
    {"zh", "Chinese"},
    {"ar", "Arabic"},
    {"hi", "Hindi"},
    {"tr", "Turkish"},
    {"vi", "Vietnamese"},
}};

inline constexpr std::string_view kDefaultDictationLanguage = "en";

// True when the language text asks for automatic detection: blank, "auto" or "system" (ASCII
// case ignored, surrounding white space too).
bool is_automatic_language(std::string_view language);

// True for English proper: "en", or "en-" followed by a region ("en-GB"), ASCII case and
// surrounding white space ignored. "en_US" and "english" are not English here.
bool is_english_language(std::string_view language);

// "language" as stored; absent, a non-string value or a null store give "en".
std::string load_dictation_language(shell::SettingsStore* store);

// "translationTargetLanguage" reduced to one of the sixteen codes ("PT_br" gives "pt",
// "zh-Hans" gives "zh"), or none when it is missing, malformed or unsupported.
std::optional<std::string> load_translation_target(shell::SettingsStore* store);

// The English name of a supported code; none for any other text.
std::optional<std::string_view> translation_language_name(std::string_view code);

}  // namespace sondrel::dictation_style
