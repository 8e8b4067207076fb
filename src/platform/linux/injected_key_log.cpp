#include "platform/linux/injected_key_log.hpp"

namespace sondrel::platform::linux_desktop {

void InjectedKeyLog::remember(uint8_t keycode, bool press, Time when) {
  std::lock_guard lock(mutex_);
  forget_older_than(when - kMemory);
  entries_.push_back({keycode, press, when});
}

bool InjectedKeyLog::take(uint8_t keycode, bool press, Time now) {
  std::lock_guard lock(mutex_);
  forget_older_than(now - kMemory);
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->keycode == keycode && entry->press == press && entry->when <= now) {
      entries_.erase(entry);
      return true;
    }
  }
  return false;
}

void InjectedKeyLog::forget_older_than(Time limit) {
  while (!entries_.empty() && entries_.front().when < limit) entries_.pop_front();
}

}  // namespace sondrel::platform::linux_desktop
