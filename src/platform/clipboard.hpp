#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// One format exactly as the clipboard held it.
struct ClipboardFormatData {
  // The system's name of the format: an X11 target ("UTF8_STRING", "image/png").
  std::string format{};
  // The type the system tagged the bytes with, where it has one (X11's property type, which need
  // not equal the target); empty means the same as `format`.
  std::string type{};
  std::string bytes{};

  friend bool operator==(const ClipboardFormatData&, const ClipboardFormatData&) = default;
};

// Everything the clipboard held, every format as its owner offered it (text, HTML, RTF, images,
// file lists, private formats), so that it can be put back unchanged.
struct SavedClipboard {
  std::vector<ClipboardFormatData> formats{};  // none: the clipboard was empty
  // How many formats the clipboard offered but the save did not keep (over the byte limit, or
  // not delivered by their owner); 0: the save is whole.
  size_t left_out = 0;

  friend bool operator==(const SavedClipboard&, const SavedClipboard&) = default;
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

  // Reads every format the clipboard holds: the text, HTML and RTF formats first, then the others
  // in the owner's order, each kept only while the bytes kept so far stay within `byte_limit`
  // (a format that would pass it is left out, and counted in `left_out`). Formats that only
  // describe the clipboard (its list of formats, its time stamp) are not kept. Error: busy as for
  // `read`.
  virtual Result<SavedClipboard> save_all(size_t byte_limit) = 0;

  // Empties the clipboard and puts back every saved format as it was; a save without formats
  // leaves the clipboard empty. Errors as for `write`.
  virtual Result<void> restore_all(const SavedClipboard& saved) = 0;

  // Changes whenever the clipboard's content changes, by this process or another; every write
  // changes it.
  virtual uint32_t sequence_number() = 0;
};

}  // namespace sondrel::platform
