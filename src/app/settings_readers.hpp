#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace sondrel::app {

// Settings as the core reads them: a value of another JSON type counts as absent, and so does
// every key when the store could not be opened (a null store).
std::optional<bool> read_bool_setting(shell::SettingsStore* store, std::string_view key);
std::optional<std::string> read_string_setting(shell::SettingsStore* store, std::string_view key);

inline constexpr std::string_view kDefaultDictationHotkey = "Control+Alt+Space";
inline constexpr std::string_view kDefaultCommandHotkey = "Control+Alt+Shift+Space";
inline constexpr std::string_view kDefaultTranslateHotkey = "Control+Shift+Space";

struct RoleHotkeys {
  std::string dictation;
  std::string command;
  std::string translate;
};

// "hotkey" is taken as stored, even empty; "commandHotkey" and "translateHotkey" fall back to
// their defaults when they hold nothing but white space. Strings are never trimmed.
RoleHotkeys read_role_hotkeys(shell::SettingsStore* store);

// True when `text` is empty or only Unicode white space.
bool is_blank(std::string_view text);

}  // namespace sondrel::app
