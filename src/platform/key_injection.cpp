#include "platform/key_injection.hpp"

#include <vector>

namespace sondrel::platform {
namespace {

constexpr uint16_t kVkControl = 17;
constexpr uint16_t kVkCapsLock = 20;

}  // namespace

Result<std::string> send_ctrl_shortcut(KeyInjector& injector, uint16_t virtual_key) {
  std::vector<uint16_t> held;
  for (uint16_t key : kHeldKeyTable) {
    if (injector.is_key_down(key)) held.push_back(key);
  }

  std::vector<KeyInput> inputs;
  for (auto key = held.rbegin(); key != held.rend(); ++key) inputs.push_back({*key, true});
  inputs.push_back({kVkControl, false});
  inputs.push_back({virtual_key, false});
  inputs.push_back({virtual_key, true});
  inputs.push_back({kVkControl, true});
  for (uint16_t key : held) {
    if (key == kVkCapsLock && !injector.restores_held_caps_lock()) continue;
    inputs.push_back({key, false});
  }

  const size_t sent = injector.send_input(inputs);
  if (sent == inputs.size()) return std::string("SendInput");
  return make_error("SendInput delivered " + std::to_string(sent) + " of " +
                    std::to_string(inputs.size()) + " keyboard events");
}

}  // namespace sondrel::platform
