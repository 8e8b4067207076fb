#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"

namespace sondrel::platform::fake {

enum class ClipboardFormat { kText, kHtml, kRtf };

// An in-memory clipboard. Like the system's, its sequence number moves on every write (also one
// that fails half-way, since the clipboard was emptied) and on every copy by another application.
class FakeClipboard : public Clipboard {
 public:
  Result<ClipboardContents> read() override;
  Result<void> write(const ClipboardContents& contents) override;
  uint32_t sequence_number() override;

  // Another application copies: the contents replace everything, and `foreign_format` puts a
  // format the core does not know beside them (an image, a file list).
  void copy_from_other_app(ClipboardContents contents, bool foreign_format = false);
  ClipboardContents contents() const;
  bool holds_foreign_format() const;

  // Every read and write fails with `error` without touching anything (a clipboard held by
  // another application); none: works again.
  void set_busy(std::optional<std::string> error);
  // Writes stop with `error` when they reach `format`; the formats before it stay written.
  void fail_format(ClipboardFormat format, std::string error);
  void clear_format_failure();

  // Every write the core made, as asked, in order (busy ones excluded).
  std::vector<ClipboardContents> writes() const;

 private:
  // Guards the members that follow.
  mutable std::mutex mutex_;
  ClipboardContents contents_;
  bool foreign_format_ = false;
  uint32_t sequence_ = 1;
  std::optional<std::string> busy_;
  std::optional<ClipboardFormat> failing_format_;
  std::string format_error_;
  std::vector<ClipboardContents> writes_;
};

}  // namespace sondrel::platform::fake
