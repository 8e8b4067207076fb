#pragma once

#include <string_view>

namespace sondrel::hotkeys {

// The role of a hotkey and of the dictation it starts.
enum class HotkeyRole { kDictation, kCommand, kTranslate };

// The variant name that log lines print: "Dictation", "Command", "Translate".
std::string_view hotkey_role_variant(HotkeyRole role);

}  // namespace sondrel::hotkeys
