#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "markdown/markdown_document.hpp"
#include "platform/clipboard.hpp"

namespace sondrel::rich_clipboard {

// What a rich paste puts on the clipboard. Owned by the caller and only read.
struct RichPastePayload {
  // The plain-text form; when blank it is rendered from `blocks`.
  std::string plain;
  // The structured form, rendered to HTML and RTF; none or empty means plain text only.
  std::optional<markdown::MarkdownDocument> blocks;
};

// Whether the payload has blocks to render richly (before the target is looked at).
bool has_rich_blocks(const RichPastePayload& payload);

// Writes the payload for the application `app_name`: the plain text (`plain` unchanged when it
// is not blank, else the plain rendering of the blocks), plus the HTML document and the RTF of
// the blocks unless the target is an editor or a terminal. A terminal gets "-" for every "•".
Result<void> build_rich_paste_payload(platform::Clipboard& clipboard,
                                      const RichPastePayload& payload, std::string_view app_name);

}  // namespace sondrel::rich_clipboard
