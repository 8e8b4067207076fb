#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/selection_reader.hpp"

namespace sondrel::platform::fake {

// A selection the test sets, owned by the focused application or by another one; at first there
// is none.
class FakeSelectionReader : public SelectionReader {
 public:
  std::optional<std::string> focused_selection_text() override;

  void set_selection(std::optional<std::string> text, bool owned_by_focused_app = true);
  // How many times the selection was read.
  size_t reads() const;

 private:
  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  bool owned_by_focused_ = true;
  size_t reads_ = 0;
};

}  // namespace sondrel::platform::fake
