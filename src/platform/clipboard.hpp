#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace sondrel::platform {

// The three clipboard formats the core reads, writes and restores.
struct ClipboardContents {
  // The Unicode text as UTF-8; absent when the format is missing or does not decode.
  std::optional<std::string> text{};
  // The "HTML Format" payload: a CF_HTML document (header, then the marked fragment). Reads give
  // the bytes as stored, trailing NUL bytes included if the owner wrote any; writes take the
  // payload without a terminator. A backend whose system keeps plain HTML converts at its edge.
  std::optional<std::string> html{};
  // The "Rich Text Format" payload, read and written like `html`.
  std::optional<std::string> rtf{};

  friend bool operator==(const ClipboardContents&, const ClipboardContents&) = default;
};

// The system clipboard, shared with every other application.
//
// Every operation is blocking and may be called from any thread, the UI thread included (a
// backend that needs an event loop to serve the clipboard runs its own). The system's
// open/close is the only mutual exclusion: there is no lock in the core around these calls.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Reads the three formats. Error: the clipboard stayed busy through the backend's retries
  // ("Clipboard remained busy: {system text}").
  virtual Result<ClipboardContents> read() = 0;

  // Empties the clipboard, then writes the parts present in the order text, HTML, RTF; contents
  // with no part leave the clipboard empty. Everything else that was on the clipboard is gone. A
  // failing format stops the write: the formats written before it stay. Errors: busy as for
  // `read`, or the system's refusal of a format.
  virtual Result<void> write(const ClipboardContents& contents) = 0;

  // Changes whenever the clipboard's content changes, by this process or another; every write
  // changes it.
  virtual uint32_t sequence_number() = 0;
};

}  // namespace sondrel::platform
