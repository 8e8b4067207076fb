#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/result.hpp"
#include "platform/key_injection.hpp"
#include "platform/linux/injected_key_log.hpp"

typedef struct _XDisplay Display;

namespace sondrel::platform::linux_desktop {

// Synthesises keys with the XTest extension on a connection of its own. Every key it sends is
// written to the injected-key log, which the keyboard hook consults in place of kInjectionTag.
// Callable from any thread; calls are serialised on the connection.
class XTestKeyInjector final : public KeyInjector {
 public:
  // Connects to `display_name` (empty: $DISPLAY). Errors: no display, or no XTest extension.
  static Result<std::unique_ptr<XTestKeyInjector>> open(std::shared_ptr<InjectedKeyLog> log,
                                                        const std::string& display_name = {});
  ~XTestKeyInjector() override;

  XTestKeyInjector(const XTestKeyInjector&) = delete;
  XTestKeyInjector& operator=(const XTestKeyInjector&) = delete;

  bool is_key_down(uint16_t virtual_key) override;
  // Sends the inputs in order and flushes them in one go; stops at a key the keyboard mapping
  // does not have, so the count tells how many went out.
  size_t send_input(std::span<const KeyInput> inputs) override;
  // A synthesised Caps Lock press toggles the lock, so a held one is released and left up.
  bool restores_held_caps_lock() const override { return false; }

 private:
  XTestKeyInjector(Display* display, std::shared_ptr<InjectedKeyLog> log);
  void refresh_keyboard_mapping();  // with mutex_ held

  std::mutex mutex_;  // guards the connection
  Display* const display_;
  const std::shared_ptr<InjectedKeyLog> log_;
};

}  // namespace sondrel::platform::linux_desktop
