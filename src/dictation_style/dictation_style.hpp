#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "shell/shell.hpp"

// How cleaned-up dictation should read, per kind of target application, and how strongly the
// cloud cleanup may rework it. Only the cloud cleanup path reads these.
namespace sondrel::dictation_style {

enum class DictationStyle { formal, casual, very_casual, excited };

// `none` switches cloud cleanup off; the other levels are passed to the service as they are.
enum class CleanupLevel { none, light, medium, high };

enum class StyleCategory { personal, work, email, other };

// Wire names are stored and sent, display names go into log lines.
std::string_view wire_name(DictationStyle style);
std::string_view display_name(DictationStyle style);
std::string_view style_caption(DictationStyle style);  // as the Style page shows it
std::string_view wire_name(CleanupLevel level);
std::string_view display_name(CleanupLevel level);
std::string_view wire_name(StyleCategory category);
std::string_view display_name(StyleCategory category);

// The user's choices; the defaults are the web UI's. Read anew for every dictation.
struct StylePreferences {
  DictationStyle personal = DictationStyle::formal;
  DictationStyle work = DictationStyle::casual;
  DictationStyle email = DictationStyle::casual;
  DictationStyle other = DictationStyle::formal;
  CleanupLevel auto_cleanup = CleanupLevel::light;

  // The style that applies to an application of `category`.
  DictationStyle style_for(StyleCategory category) const;

  friend bool operator==(const StylePreferences&, const StylePreferences&) = default;
};

// A JSON string equal to one of the four wire names (exact case); anything else is none.
std::optional<DictationStyle> parse_dictation_style(const nlohmann::json& value);

// Reads "dictationStylePreferences" field by field; whatever is missing, of the wrong type or
// unknown takes its default, so this never fails. A null store gives all defaults.
StylePreferences load_style_preferences(shell::SettingsStore* store);

// The kind of application an application name (as the foreground-window lookup gives it)
// belongs to, by substring: "mail" matches Gmail, "teams" matches Microsoft Teams.
StyleCategory app_style_category(std::string_view app_name);

}  // namespace sondrel::dictation_style
