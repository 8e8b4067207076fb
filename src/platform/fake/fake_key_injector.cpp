#include "platform/fake/fake_key_injector.hpp"

#include <algorithm>

#include "platform/fake/fake_keyboard_hook.hpp"

namespace sondrel::platform::fake {

bool FakeKeyInjector::is_key_down(uint16_t virtual_key) {
  std::lock_guard lock(mutex_);
  return held_.count(virtual_key) > 0;
}

size_t FakeKeyInjector::send_input(std::span<const KeyInput> inputs) {
  std::vector<KeyInput> delivered;
  SendObserver observer;
  FakeKeyboardHook* echo_hook = nullptr;
  {
    std::lock_guard lock(mutex_);
    batches_.emplace_back(inputs.begin(), inputs.end());
    const size_t count = std::min(inputs.size(), accept_limit_.value_or(inputs.size()));
    delivered.assign(inputs.begin(), inputs.begin() + static_cast<std::ptrdiff_t>(count));
    observer = observer_;
    echo_hook = echo_hook_;
  }
  if (echo_hook) {
    for (const KeyInput& input : delivered) {
      echo_hook->push(KeyEvent{.virtual_key = input.virtual_key,
                               .key_down = !input.key_up,
                               .injected = true,
                               .extra_info = input.extra_info});
    }
  }
  if (observer) observer(delivered);
  return delivered.size();
}

void FakeKeyInjector::set_key_down(uint16_t virtual_key, bool down) {
  std::lock_guard lock(mutex_);
  if (down) {
    held_.insert(virtual_key);
  } else {
    held_.erase(virtual_key);
  }
}

void FakeKeyInjector::accept_at_most(std::optional<size_t> count) {
  std::lock_guard lock(mutex_);
  accept_limit_ = count;
}

void FakeKeyInjector::on_send(SendObserver observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void FakeKeyInjector::echo_to(FakeKeyboardHook* hook) {
  std::lock_guard lock(mutex_);
  echo_hook_ = hook;
}

std::vector<std::vector<KeyInput>> FakeKeyInjector::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

}  // namespace sondrel::platform::fake
