#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "hotkeys/modifier_hotkeys.hpp"
#include "hotkeys/role_hotkeys.hpp"
#include "platform/fake/fake_keyboard_hook.hpp"

namespace sondrel::hotkeys::testing {

// What the role hotkeys asked the dictation to do, as "press dictation", "release".
class ActionLog {
 public:
  HotkeyActions actions() {
    return {[this](HotkeyRole role) {
              add("press " + std::string(role == HotkeyRole::kDictation ? "dictation"
                                         : role == HotkeyRole::kCommand ? "command"
                                                                        : "translate"));
            },
            [this] { add("release"); }};
  }
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Windows virtual-key codes the tests press.
inline constexpr uint16_t kLeftShift = 160, kRightShift = 161, kLeftControl = 162,
                          kRightControl = 163, kLeftAlt = 164, kRightAlt = 165, kLeftWin = 91,
                          kCapsLock = 20, kEscape = 27, kSpace = 32, kKeyV = 86;

}  // namespace sondrel::hotkeys::testing
