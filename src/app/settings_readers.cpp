#include "app/settings_readers.hpp"

namespace sondrel::app {
namespace {

// Decodes one UTF-8 scalar at `i`, advancing it; invalid bytes decode as U+FFFD.
char32_t next_scalar(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0 || i + static_cast<size_t>(extra) > s.size()) return 0xFFFD;
  char32_t cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i]);
    if ((cc & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (cc & 0x3F);
    ++i;
  }
  return cp;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<bool> read_bool_setting(shell::SettingsStore* store, std::string_view key) {
  if (store == nullptr) return std::nullopt;
  std::optional<shell::Json> v = store->get(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::string> read_string_setting(shell::SettingsStore* store,
                                               std::string_view key) {
  if (store == nullptr) return std::nullopt;
  std::optional<shell::Json> v = store->get(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool is_blank(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (!is_white_space(next_scalar(text, i))) return false;
  }
  return true;
}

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
