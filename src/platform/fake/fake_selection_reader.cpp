#include "platform/fake/fake_selection_reader.hpp"

namespace sondrel::platform::fake {

std::optional<std::string> FakeSelectionReader::focused_selection_text() {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (!owned_by_focused_) return std::nullopt;
  return text_;
}

void FakeSelectionReader::set_selection(std::optional<std::string> text,
                                        bool owned_by_focused_app) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
  owned_by_focused_ = owned_by_focused_app;
}

size_t FakeSelectionReader::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace sondrel::platform::fake
