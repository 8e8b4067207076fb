#include "dictation_style/dictation_style.hpp"

#include <array>
#include <string>

#include "base/text.hpp"

namespace sondrel::dictation_style {

namespace {

constexpr std::string_view kPreferencesKey = "dictationStylePreferences";

struct StyleNames {
  DictationStyle style;
  std::string_view wire;
  std::string_view display;
  std::string_view caption;
};

constexpr std::array<StyleNames, 4> kStyles{{
    {DictationStyle::formal, "formal", "Formal", "Capitals and full stops."},
    {DictationStyle::casual, "casual", "Casual", "Capitals, lighter punctuation."},
    {DictationStyle::very_casual, "veryCasual", "Very casual", "All lowercase, like a text."},
    {DictationStyle::excited, "excited", "Excited", "Friendly, with exclamation marks."},
}};

const StyleNames& names_of(DictationStyle style) { return kStyles[static_cast<size_t>(style)]; }

constexpr std::array<std::string_view, 7> kPersonalApps{
    "messages", "whatsapp", "telegram", "discord", "instagram", "messenger", "signal"};
constexpr std::array<std::string_view, 4> kWorkApps{"slack", "microsoft teams", "teams",
                                                    "linkedin"};
constexpr std::array<std::string_view, 8> kEmailApps{"mail",    "outlook",    "microsoft outlook",
                                                     "spark",   "superhuman", "mimestream",
                                                     "missive", "thunderbird"};

template <size_t N>
bool contains_any(std::string_view name, const std::array<std::string_view, N>& entries) {
  for (std::string_view entry : entries) {
    if (name.find(entry) != std::string_view::npos) return true;
  }
  return false;
}

CleanupLevel parse_cleanup_level(const nlohmann::json& value) {
  if (!value.is_string()) return CleanupLevel::light;
  const std::string& text = value.get_ref<const std::string&>();
  if (text == "none") return CleanupLevel::none;
  if (text == "medium") return CleanupLevel::medium;
  if (text == "high") return CleanupLevel::high;
  return CleanupLevel::light;
}

}  // namespace

std::string_view wire_name(DictationStyle style) { return names_of(style).wire; }
std::string_view display_name(DictationStyle style) { return names_of(style).display; }
std::string_view style_caption(DictationStyle style) { return names_of(style).caption; }

std::string_view wire_name(CleanupLevel level) {
  switch (level) {
    case CleanupLevel::none:
      return "none";
    case CleanupLevel::light:
      return "light";
    case CleanupLevel::medium:
      return "medium";
    case CleanupLevel::high:
      return "high";
  }
  return "light";
}

std::string_view display_name(CleanupLevel level) {
  switch (level) {
    case CleanupLevel::none:
      return "None";
    case CleanupLevel::light:
      return "Light";
    case CleanupLevel::medium:
      return "Medium";
    case CleanupLevel::high:
      return "High";
  }
  return "Light";
}

std::string_view wire_name(StyleCategory category) {
  switch (category) {
    case StyleCategory::personal:
      return "personal";
    case StyleCategory::work:
      return "work";
    case StyleCategory::email:
      return "email";
    case StyleCategory::other:
      return "other";
  }
  return "other";
}

std::string_view display_name(StyleCategory category) {
  switch (category) {
    case StyleCategory::personal:
      return "Personal";
    case StyleCategory::work:
      return "Work";
    case StyleCategory::email:
      return "Email";
    case StyleCategory::other:
      return "Other";
  }
  return "Other";
}

DictationStyle StylePreferences::style_for(StyleCategory category) const {
  switch (category) {
    case StyleCategory::personal:
      return personal;
    case StyleCategory::work:
      return work;
    case StyleCategory::email:
      return email;
    case StyleCategory::other:
      return other;
  }
  return other;
}

std::optional<DictationStyle> parse_dictation_style(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  for (const StyleNames& names : kStyles) {
    if (text == names.wire) return names.style;
  }
  return std::nullopt;
}

StylePreferences load_style_preferences(shell::SettingsStore* store) {
  StylePreferences preferences;
  if (store == nullptr) return preferences;
  std::optional<nlohmann::json> stored = store->get(kPreferencesKey);
  if (!stored || !stored->is_object()) return preferences;

  auto read_style = [&](const char* key, DictationStyle& out) {
    auto it = stored->find(key);
    if (it == stored->end()) return;
    if (std::optional<DictationStyle> style = parse_dictation_style(*it)) out = *style;
  };
  read_style("personal", preferences.personal);
  read_style("work", preferences.work);
  read_style("email", preferences.email);
  read_style("other", preferences.other);
  if (auto it = stored->find("autoCleanup"); it != stored->end()) {
    preferences.auto_cleanup = parse_cleanup_level(*it);
  }
  return preferences;
}

StyleCategory app_style_category(std::string_view app_name) {
  std::string name = ascii_lowercase(trim(app_name));
  if (contains_any(name, kPersonalApps)) return StyleCategory::personal;
  if (contains_any(name, kWorkApps)) return StyleCategory::work;
  if (contains_any(name, kEmailApps)) return StyleCategory::email;
  return StyleCategory::other;
}

}  // namespace sondrel::dictation_style
