#include "rich_clipboard/clipboard_access.hpp"

#include "rich_text/cf_html.hpp"

namespace sondrel::rich_clipboard {

ClipboardSnapshot read_clipboard_snapshot(platform::Clipboard& clipboard) {
  auto saved = clipboard.save_all(kSnapshotByteLimit);
  if (!saved) return {};
  return {.saved = std::move(*saved)};
}

Result<void> write_clipboard_text(platform::Clipboard& clipboard, std::string_view text) {
  return clipboard.write({.text = std::string(text)});
}

Result<void> write_rich_clipboard(platform::Clipboard& clipboard, std::string_view plain,
                                  std::optional<std::string_view> html_fragment,
                                  std::optional<std::string_view> rtf) {
  platform::ClipboardContents contents{.text = std::string(plain)};
  if (html_fragment) contents.html = rich_text::build_cf_html(*html_fragment);
  if (rtf) contents.rtf = std::string(*rtf);
  return clipboard.write(contents);
}

Result<void> write_clipboard_snapshot(platform::Clipboard& clipboard,
                                      const ClipboardSnapshot& snapshot) {
  if (!snapshot.taken()) return {};
  if (snapshot.held_at_sequence && clipboard.sequence_number() != *snapshot.held_at_sequence) {
    return {};
  }
  return clipboard.restore_all(*snapshot.saved);
}

std::vector<uint16_t> read_clipboard_words(std::span<const std::byte> data) {
  std::vector<uint16_t> words;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto word = static_cast<uint16_t>(std::to_integer<uint16_t>(data[i]) |
                                            std::to_integer<uint16_t>(data[i + 1]) << 8);
    if (word == 0) break;
    words.push_back(word);
  }
  return words;
}

}  // namespace sondrel::rich_clipboard
