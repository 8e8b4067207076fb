#pragma once

#include <optional>
#include <string>

namespace sondrel::platform {

// The text selected in the focused window where the desktop keeps it apart from the clipboard
// (X11's PRIMARY selection), read without a keystroke and without touching the clipboard. Blocking
// but short; callable from any thread.
class SelectionReader {
 public:
  virtual ~SelectionReader() = default;

  // The selected text, as its owner gives it, when the selection is owned by the application of
  // the focused window; none when another application or nobody owns it, when it holds no text,
  // or when it cannot be read.
  virtual std::optional<std::string> focused_selection_text() = 0;
};

}  // namespace sondrel::platform
