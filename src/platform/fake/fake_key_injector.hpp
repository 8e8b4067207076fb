#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/key_injection.hpp"

namespace sondrel::platform::fake {

class FakeKeyboardHook;

// Records every batch of synthesised keys. The test holds keys down, limits how many inputs the
// "system" accepts, and can react to each batch (an application copying its selection on Ctrl+C).
class FakeKeyInjector : public KeyInjector {
 public:
  using SendObserver = std::function<void(const std::vector<KeyInput>& delivered)>;

  bool is_key_down(uint16_t virtual_key) override;
  size_t send_input(std::span<const KeyInput> inputs) override;
  bool restores_held_caps_lock() const override { return restores_caps_lock_; }

  // The physical state is the test's: injected keys do not change it.
  void set_key_down(uint16_t virtual_key, bool down);
  // Later batches deliver only their first `count` inputs; none: all of them.
  void accept_at_most(std::optional<size_t> count);
  // Runs on the sending thread after each batch, with the inputs the system accepted.
  void on_send(SendObserver observer);
  // Accepted inputs come back through `hook` as events flagged injected, carrying their extra
  // information, as the system's own hook would see them. Null: no echo.
  void echo_to(FakeKeyboardHook* hook);

  // Behave as an injector whose synthesised Caps Lock flips the lock (false) or not (true).
  void set_restores_held_caps_lock(bool restores) { restores_caps_lock_ = restores; }

  // Every batch as the caller passed it, in order.
  std::vector<std::vector<KeyInput>> batches() const;

 private:
  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::set<uint16_t> held_;
  std::optional<size_t> accept_limit_;
  SendObserver observer_;
  FakeKeyboardHook* echo_hook_ = nullptr;
  std::vector<std::vector<KeyInput>> batches_;
  bool restores_caps_lock_ = true;  // set before use, read on the sending thread
};

}  // namespace sondrel::platform::fake
