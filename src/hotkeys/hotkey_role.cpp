#include "hotkeys/hotkey_role.hpp"

namespace sondrel::hotkeys {

std::string_view hotkey_role_variant(HotkeyRole role) {
  switch (role) {
    case HotkeyRole::kDictation:
      return "Dictation";
    case HotkeyRole::kCommand:
      return "Command";
    case HotkeyRole::kTranslate:
      return "Translate";
  }
  return "Dictation";
}

}  // namespace sondrel::hotkeys
