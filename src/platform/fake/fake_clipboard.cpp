#include "platform/fake/fake_clipboard.hpp"

namespace sondrel::platform::fake {

Result<ClipboardContents> FakeClipboard::read() {
  std::lock_guard lock(mutex_);
  if (busy_) return make_error(*busy_);
  return contents_;
}

Result<void> FakeClipboard::write(const ClipboardContents& contents) {
  std::lock_guard lock(mutex_);
  if (busy_) return make_error(*busy_);
  writes_.push_back(contents);
  contents_ = {};
  foreign_format_ = false;
  ++sequence_;

  const std::pair<ClipboardFormat, std::optional<std::string> ClipboardContents::*> order[] = {
      {ClipboardFormat::kText, &ClipboardContents::text},
      {ClipboardFormat::kHtml, &ClipboardContents::html},
      {ClipboardFormat::kRtf, &ClipboardContents::rtf},
  };
  for (const auto& [format, part] : order) {
    if (!(contents.*part)) continue;
    if (failing_format_ == format) return make_error(format_error_);
    contents_.*part = contents.*part;
  }
  return {};
}

uint32_t FakeClipboard::sequence_number() {
  std::lock_guard lock(mutex_);
  return sequence_;
}

void FakeClipboard::copy_from_other_app(ClipboardContents contents, bool foreign_format) {
  std::lock_guard lock(mutex_);
  contents_ = std::move(contents);
  foreign_format_ = foreign_format;
  ++sequence_;
}

ClipboardContents FakeClipboard::contents() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

bool FakeClipboard::holds_foreign_format() const {
  std::lock_guard lock(mutex_);
  return foreign_format_;
}

void FakeClipboard::set_busy(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  busy_ = std::move(error);
}

void FakeClipboard::fail_format(ClipboardFormat format, std::string error) {
  std::lock_guard lock(mutex_);
  failing_format_ = format;
  format_error_ = std::move(error);
}

void FakeClipboard::clear_format_failure() {
  std::lock_guard lock(mutex_);
  failing_format_.reset();
}

std::vector<ClipboardContents> FakeClipboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace sondrel::platform::fake
