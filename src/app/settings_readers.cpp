#include "app/settings_readers.hpp"

#include "base/text.hpp"

namespace sondrel::app {

std::optional<bool> read_bool_setting(shell::SettingsStore* store, std::string_view key) {
  if (store == nullptr) return std::nullopt;
  std::optional<shell::Json> v = store->get(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::string> read_string_setting(shell::SettingsStore* store, std::string_view key) {
  if (store == nullptr) return std::nullopt;
  std::optional<shell::Json> v = store->get(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

RoleHotkeys read_role_hotkeys(shell::SettingsStore* store) {
  auto non_blank_or = [&](std::string_view key, std::string_view fallback) {
    std::optional<std::string> v = read_string_setting(store, key);
    return v && !is_blank(*v) ? *v : std::string(fallback);
  };
  return RoleHotkeys{
      read_string_setting(store, "hotkey").value_or(std::string(kDefaultDictationHotkey)),
      non_blank_or("commandHotkey", kDefaultCommandHotkey),
      non_blank_or("translateHotkey", kDefaultTranslateHotkey),
  };
}

}  // namespace sondrel::app
