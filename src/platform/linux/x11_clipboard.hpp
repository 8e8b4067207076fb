#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/clipboard.hpp"

namespace sondrel::platform::linux_desktop {

// The X11 CLIPBOARD selection.
//
// A thread of its own ("x11-clipboard") with its own connection and a hidden window owns and
// serves the selection, so nothing waits on the UI thread's event loop and the clipboard is
// answered while the caller blocks. Written contents are offered as "UTF8_STRING" and
// "text/plain;charset=utf-8" (the text), "text/html" (the HTML fragment itself: X11 programs
// expect no offsets header, so it is taken out of the "HTML Format" document at this edge and put
// back around HTML read from others) and "text/rtf", besides TARGETS and TIMESTAMP; payloads
// larger than one request go out incrementally (INCR), and large ones are read the same way.
//
// Reading another owner's selection waits at most `answer_timeout` for each answer; an owner
// that does not answer the list of its formats in time makes the clipboard "busy". The sequence
// number counts ownership changes reported by XFixes, and this process's own writes.
//
// The selection lives as long as this object: X11 has no clipboard that outlives its owner.
// Every member is callable from any thread.
class X11Clipboard final : public Clipboard {
 public:
  // The retry time that opening a busy clipboard takes elsewhere (20 tries 10 ms apart).
  static constexpr std::chrono::milliseconds kAnswerTimeout{200};

  struct Options {
    std::string display_name{};  // empty: $DISPLAY
    // The selection that serves as the clipboard; tests sharing one X server use one each.
    std::string selection = "CLIPBOARD";
    std::chrono::milliseconds answer_timeout = kAnswerTimeout;
  };

  // Connects to the display and starts the thread. Errors: no display, or no XFixes extension.
  static Result<std::unique_ptr<X11Clipboard>> open(Options options);
  static Result<std::unique_ptr<X11Clipboard>> open() { return open(Options{}); }
  ~X11Clipboard() override;

  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  Result<ClipboardContents> read() override;
  Result<void> write(const ClipboardContents& contents) override;
  uint32_t sequence_number() override;
  Result<SavedClipboard> save_all(size_t byte_limit) override;
  Result<void> restore_all(const SavedClipboard& saved) override;

 private:
  class Connection;
  explicit X11Clipboard(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
};

}  // namespace sondrel::platform::linux_desktop
