#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/clipboard.hpp"

// The clipboard operations of pasting: saving the user's clipboard, writing plain or rich
// content, and giving the saved clipboard back.
namespace sondrel::rich_clipboard {

// How much of the user's clipboard a snapshot keeps, all formats together.
inline constexpr size_t kSnapshotByteLimit = 32 * 1024 * 1024;

// The user's clipboard as it was before the program wrote it, to be given back afterwards.
// Owned by value; whoever gives it back takes it.
struct ClipboardSnapshot {
  // Every format the clipboard held. None when the clipboard could not be read ("not taken"):
  // nothing is given back then, because writing back an empty snapshot would wipe a clipboard
  // that was only busy.
  std::optional<platform::SavedClipboard> saved{};
  // Set while the program holds the clipboard with content of its own (a captured selection):
  // the clipboard's sequence number then. A clipboard whose number has moved on was changed by
  // the user, whose content it is now, so the snapshot is no longer given back.
  std::optional<uint32_t> held_at_sequence{};

  bool taken() const { return saved.has_value(); }
  friend bool operator==(const ClipboardSnapshot&, const ClipboardSnapshot&) = default;
};

// Saves every format of the clipboard, up to kSnapshotByteLimit in all. Never fails: a busy
// clipboard gives a snapshot that was not taken.
ClipboardSnapshot read_clipboard_snapshot(platform::Clipboard& clipboard);

// Replaces the clipboard with the text alone.
Result<void> write_clipboard_text(platform::Clipboard& clipboard, std::string_view text);

// Replaces the clipboard with the plain text and, when given, the HTML fragment (stored as an
// "HTML Format" document) and the RTF text.
Result<void> write_rich_clipboard(platform::Clipboard& clipboard, std::string_view plain,
                                  std::optional<std::string_view> html_fragment,
                                  std::optional<std::string_view> rtf);

// Gives a taken snapshot back, every format as it was; a snapshot not taken, or one held at a
// sequence number the clipboard has moved on from, writes nothing and succeeds.
Result<void> write_clipboard_snapshot(platform::Clipboard& clipboard,
                                      const ClipboardSnapshot& snapshot);

// The 16-bit units of Unicode text data (little-endian) before the first zero unit; an odd last
// byte is ignored.
std::vector<uint16_t> read_clipboard_words(std::span<const std::byte> data);

}  // namespace sondrel::rich_clipboard
