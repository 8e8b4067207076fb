#include "rich_clipboard/rich_paste_payload.hpp"

#include "base/text.hpp"
#include "rich_clipboard/clipboard_access.hpp"
#include "rich_text/markdown_html.hpp"
#include "rich_text/markdown_plain.hpp"
#include "rich_text/markdown_rtf.hpp"
#include "rich_text/paste_target.hpp"

namespace sondrel::rich_clipboard {
namespace {

constexpr std::string_view kBullet = "\u2022";

std::string plain_text_of(const RichPastePayload& payload, std::string_view app_name) {
  if (!trim(payload.plain).empty()) return payload.plain;
  if (!payload.blocks) return {};
  return rich_text::render_markdown_plain(*payload.blocks, app_name);
}

std::string with_hyphen_bullets(std::string text) {
  for (size_t at = text.find(kBullet); at != std::string::npos; at = text.find(kBullet, at + 1)) {
    text.replace(at, kBullet.size(), "-");
  }
  return text;
}

}  // namespace

bool has_rich_blocks(const RichPastePayload& payload) {
  return payload.blocks && !payload.blocks->blocks.empty();
}

Result<void> build_rich_paste_payload(platform::Clipboard& clipboard,
                                      const RichPastePayload& payload, std::string_view app_name) {
  std::string plain = plain_text_of(payload, app_name);
  const rich_text::PasteTargetKind kind = rich_text::classify_paste_target(app_name);
  const bool plain_only =
      kind == rich_text::PasteTargetKind::Editor || kind == rich_text::PasteTargetKind::Terminal;

  if (has_rich_blocks(payload) && !plain_only) {
    // The renderer gives a whole HTML document; it goes in as the fragment unchanged.
    const std::string html = rich_text::render_markdown_html(*payload.blocks);
    const std::string rtf = rich_text::render_markdown_rtf(*payload.blocks, app_name);
    return write_rich_clipboard(clipboard, plain, html, rtf);
  }
  if (kind == rich_text::PasteTargetKind::Terminal) plain = with_hyphen_bullets(std::move(plain));
  return write_rich_clipboard(clipboard, plain, std::nullopt, std::nullopt);
}

}  // namespace sondrel::rich_clipboard
