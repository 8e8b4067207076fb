#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.hpp"

namespace sondrel::platform::fake {

enum class ClipboardFormat { kText, kHtml, kRtf };

// The names under which `save_all` reports the three formats the core knows.
inline constexpr std::string_view kFakeTextFormat = "CF_UNICODETEXT";
inline constexpr std::string_view kFakeHtmlFormat = "HTML Format";
inline constexpr std::string_view kFakeRtfFormat = "Rich Text Format";

// An in-memory clipboard. Like the system's, its sequence number moves on every write and restore
// (also one that fails half-way, since the clipboard was emptied) and on every copy by another
// application.
class FakeClipboard : public Clipboard {
 public:
  Result<ClipboardContents> read() override;
  Result<void> write(const ClipboardContents& contents) override;
  uint32_t sequence_number() override;
  Result<SavedClipboard> save_all(size_t byte_limit) override;
  Result<void> restore_all(const SavedClipboard& saved) override;

  // Another application copies: the contents replace everything, and `foreign_format` puts a
  // format the core does not know beside them (an image).
  void copy_from_other_app(ClipboardContents contents, bool foreign_format = false);
  // The same with the given formats the core does not know (images, file lists) beside them.
  void copy_from_other_app(ClipboardContents contents, std::vector<ClipboardFormatData> foreign);
  ClipboardContents contents() const;
  bool holds_foreign_format() const;
  std::vector<ClipboardFormatData> foreign_formats() const;

  // Every read and write fails with `error` without touching anything (a clipboard held by
  // another application); none: works again.
  void set_busy(std::optional<std::string> error);
  // The next `count` reads, writes, saves and restores fail with `error`, then it works again (an
  // application that holds the clipboard for a moment).
  void set_busy_for_next(size_t count, std::string error);
  // Writes stop with `error` when they reach `format`; the formats before it stay written.
  void fail_format(ClipboardFormat format, std::string error);
  void clear_format_failure();

  // Every write the core made, as asked, in order (busy ones excluded).
  std::vector<ClipboardContents> writes() const;
  // Every restore the core made, as asked, in order (busy ones excluded).
  std::vector<SavedClipboard> restores() const;

 private:
  // The error of an operation refused as busy; counts it against set_busy_for_next. Called with
  // mutex_ held.
  std::optional<std::string> refusal();

  // Guards the members that follow.
  mutable std::mutex mutex_;
  ClipboardContents contents_;
  std::vector<ClipboardFormatData> foreign_;
  uint32_t sequence_ = 1;
  std::optional<std::string> busy_;
  size_t busy_count_ = 0;
  std::string busy_count_error_;
  std::optional<ClipboardFormat> failing_format_;
  std::string format_error_;
  std::vector<ClipboardContents> writes_;
  std::vector<SavedClipboard> restores_;
};

}  // namespace sondrel::platform::fake
