#pragma once

#include <string_view>

namespace sondrel::rich_text {

// What kind of application will receive a paste; editors and terminals get plain text only, and
// terminals get "- " bullets.
enum class PasteTargetKind { Native, Browser, Chat, Editor, Terminal, Unknown };

// Classifies an application's display name by ordered substring lists (trimmed, ASCII
// lower-cased); the first list with an entry inside the name wins. Unmatched names are Unknown.
PasteTargetKind classify_paste_target(std::string_view app_name);

}  // namespace sondrel::rich_text
