#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace sondrel::platform::linux_desktop {

// The keys this process injected a moment ago. X11 marks no synthesised key event as ours (there
// is no extra-information field), so the injector writes each key here and the keyboard hook,
// when it sees the same key go the same way shortly after, takes the entry and treats the event
// as carrying kInjectionTag. Entries are forgotten after kMemory, so a key the injection never
// produced cannot hide a real press for long. Callable from any thread.
class InjectedKeyLog {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kMemory{500};

  void remember(uint8_t keycode, bool press, Time when);

  // Whether an injection of `keycode` going down (`press`) or up is remembered from within
  // kMemory before `now`; the oldest such entry is forgotten, so each injected event matches once.
  bool take(uint8_t keycode, bool press, Time now);

 private:
  struct Entry {
    uint8_t keycode;
    bool press;
    Time when;
  };
  void forget_older_than(Time limit);

  std::mutex mutex_;           // guards entries_
  std::deque<Entry> entries_;  // oldest first
};

}  // namespace sondrel::platform::linux_desktop
