#include "rich_text/paste_target.hpp"

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

#include "base/text.hpp"

namespace sondrel::rich_text {
namespace {

struct KindNames {
  PasteTargetKind kind;
  std::initializer_list<std::string_view> names;
};

// Order matters: "Windows Terminal" must not fall through to another list, and "code" is
// checked before any browser entry.
const std::array<KindNames, 5>& kind_names() {
  static const std::array<KindNames, 5> table{{
      {PasteTargetKind::Terminal, {"terminal", "iterm2", "warp", "ghostty", "alacritty", "tabby"}},
      {PasteTargetKind::Editor,
       {"cursor", "visual studio code", "code", "xcode", "intellij", "android studio",
        "sublime text", "zed", "nova"}},
      {PasteTargetKind::Chat, {"slack", "discord", "microsoft teams", "zoom"}},
      {PasteTargetKind::Browser,
       {"safari", "google chrome", "chrome", "arc", "firefox", "brave", "edge"}},
      {PasteTargetKind::Native,
       {"notes", "mail", "textedit", "pages", "keynote", "messages", "reminders", "calendar"}},
  }};
  return table;
}

}  // namespace

PasteTargetKind classify_paste_target(std::string_view app_name) {
  std::string name = ascii_lowercase(trim(app_name));
  if (name.empty()) return PasteTargetKind::Unknown;
  for (const auto& [kind, names] : kind_names()) {
    for (std::string_view entry : names) {
      if (name.find(entry) != std::string::npos) return kind;
    }
  }
  return PasteTargetKind::Unknown;
}

}  // namespace sondrel::rich_text
