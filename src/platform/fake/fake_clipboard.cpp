#include "platform/fake/fake_clipboard.hpp"

#include <utility>

namespace sondrel::platform::fake {
namespace {

using Part = std::optional<std::string> ClipboardContents::*;

struct KnownFormat {
  ClipboardFormat format;
  std::string_view name;
  Part part;
};

constexpr KnownFormat kKnownFormats[] = {
    {ClipboardFormat::kText, kFakeTextFormat, &ClipboardContents::text},
    {ClipboardFormat::kHtml, kFakeHtmlFormat, &ClipboardContents::html},
    {ClipboardFormat::kRtf, kFakeRtfFormat, &ClipboardContents::rtf},
};

const KnownFormat* known_format(std::string_view name) {
  for (const KnownFormat& known : kKnownFormats) {
    if (known.name == name) return &known;
  }
  return nullptr;
}

ClipboardFormatData fake_image() {
  return {.format = "image/png", .type = "", .bytes = "\x89PNG\r\n\x1a\n fake image"};
}

}  // namespace

Result<ClipboardContents> FakeClipboard::read() {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal()) return make_error(*refused);
  return contents_;
}

Result<void> FakeClipboard::write(const ClipboardContents& contents) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal()) return make_error(*refused);
  writes_.push_back(contents);
  contents_ = {};
  foreign_.clear();
  ++sequence_;

  for (const KnownFormat& known : kKnownFormats) {
    if (!(contents.*known.part)) continue;
    if (failing_format_ == known.format) return make_error(format_error_);
    contents_.*known.part = contents.*known.part;
  }
  return {};
}

uint32_t FakeClipboard::sequence_number() {
  std::lock_guard lock(mutex_);
  return sequence_;
}

Result<SavedClipboard> FakeClipboard::save_all(size_t byte_limit) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal()) return make_error(*refused);
  std::vector<ClipboardFormatData> held;
  for (const KnownFormat& known : kKnownFormats) {
    if (contents_.*known.part) {
      held.push_back({.format = std::string(known.name), .bytes = *(contents_.*known.part)});
    }
  }
  held.insert(held.end(), foreign_.begin(), foreign_.end());

  SavedClipboard saved;
  size_t used = 0;
  for (ClipboardFormatData& format : held) {
    if (format.bytes.size() > byte_limit - used) {
      ++saved.left_out;
      continue;
    }
    used += format.bytes.size();
    saved.formats.push_back(std::move(format));
  }
  return saved;
}

Result<void> FakeClipboard::restore_all(const SavedClipboard& saved) {
  std::lock_guard lock(mutex_);
  if (auto refused = refusal()) return make_error(*refused);
  restores_.push_back(saved);
  contents_ = {};
  foreign_.clear();
  ++sequence_;

  for (const ClipboardFormatData& format : saved.formats) {
    const KnownFormat* known = known_format(format.format);
    if (!known) {
      foreign_.push_back(format);
      continue;
    }
    if (failing_format_ == known->format) return make_error(format_error_);
    contents_.*known->part = format.bytes;
  }
  return {};
}

void FakeClipboard::copy_from_other_app(ClipboardContents contents, bool foreign_format) {
  std::vector<ClipboardFormatData> foreign;
  if (foreign_format) foreign.push_back(fake_image());
  copy_from_other_app(std::move(contents), std::move(foreign));
}

void FakeClipboard::copy_from_other_app(ClipboardContents contents,
                                        std::vector<ClipboardFormatData> foreign) {
  std::lock_guard lock(mutex_);
  contents_ = std::move(contents);
  foreign_ = std::move(foreign);
  ++sequence_;
}

ClipboardContents FakeClipboard::contents() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

bool FakeClipboard::holds_foreign_format() const {
  std::lock_guard lock(mutex_);
  return !foreign_.empty();
}

std::vector<ClipboardFormatData> FakeClipboard::foreign_formats() const {
  std::lock_guard lock(mutex_);
  return foreign_;
}

std::optional<std::string> FakeClipboard::refusal() {
  if (busy_) return busy_;
  if (busy_count_ == 0) return std::nullopt;
  --busy_count_;
  return busy_count_error_;
}

void FakeClipboard::set_busy_for_next(size_t count, std::string error) {
  std::lock_guard lock(mutex_);
  busy_count_ = count;
  busy_count_error_ = std::move(error);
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

std::vector<SavedClipboard> FakeClipboard::restores() const {
  std::lock_guard lock(mutex_);
  return restores_;
}

}  // namespace sondrel::platform::fake
