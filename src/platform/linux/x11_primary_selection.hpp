#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/selection_reader.hpp"

typedef struct _XDisplay Display;

namespace sondrel::platform::linux_desktop {

// The X11 PRIMARY selection (the text last selected with the mouse), read only: an X11Clipboard
// on "PRIMARY" reads it, and a connection of its own tells whether its owner window belongs to
// the focused window's X client (the client part of both window ids, found through the
// X-Resource extension's client list) or at least to the same process. Any thread.
class X11PrimarySelection final : public SelectionReader {
 public:
  // Errors: no display, or no XFixes or X-Resource extension.
  static Result<std::unique_ptr<X11PrimarySelection>> open(const std::string& display_name = {});
  ~X11PrimarySelection() override;

  X11PrimarySelection(const X11PrimarySelection&) = delete;
  X11PrimarySelection& operator=(const X11PrimarySelection&) = delete;

  std::optional<std::string> focused_selection_text() override;

 private:
  X11PrimarySelection(Display* display, std::unique_ptr<X11Clipboard> selection);
  bool owned_by_focused_client();  // with mutex_ held

  std::mutex mutex_;  // guards the connection
  Display* const display_;
  const std::unique_ptr<X11Clipboard> selection_;
};

}  // namespace sondrel::platform::linux_desktop
