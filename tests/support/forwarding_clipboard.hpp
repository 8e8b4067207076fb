#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clipboard.hpp"

namespace sondrel::testing {

// A clipboard that hands every call to another one: a test's stand-in derives from it and
// overrides only the calls it steps into (counts, fails or holds up).
class ForwardingClipboard : public platform::Clipboard {
 public:
  explicit ForwardingClipboard(platform::Clipboard& inner) : inner_(inner) {}

  Result<platform::ClipboardContents> read() override { return inner_.read(); }
  Result<void> write(const platform::ClipboardContents& contents) override {
    return inner_.write(contents);
  }
  Result<platform::SavedClipboard> save_all(size_t byte_limit) override {
    return inner_.save_all(byte_limit);
  }
  Result<void> restore_all(const platform::SavedClipboard& saved) override {
    return inner_.restore_all(saved);
  }
  uint32_t sequence_number() override { return inner_.sequence_number(); }

 protected:
  platform::Clipboard& inner() { return inner_; }

 private:
  platform::Clipboard& inner_;
};

}  // namespace sondrel::testing
