// What the selection capture adds to the focused application's own copy, on the X display it
// runs under (scripts/with-test-desktop): the snapshot, the sentinel write, the Ctrl+C keystroke
// and the read of a 10 KB selection. The application's copy is timed apart and taken out, and
// the clock's 10 ms polls are shortened to 20 µs, so the figure holds none of the wait itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "command_mode/selection_capture.hpp"
#include "platform/linux/injected_key_log.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/xtest_key_injector.hpp"
#include "platform/unavailable_services.hpp"
#include "platform_linux/x11_test_clients.hpp"

namespace sondrel {
namespace {

using SteadyClock = std::chrono::steady_clock;
namespace x11 = platform::linux_desktop;

// Real time, with every sleep cut to a moment.
class ShortPollClock final : public Clock {
 public:
  SteadyTime steady_now() const override { return SteadyClock::now(); }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  bool block_until(SteadyTime, std::stop_token = {}) override {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    return true;
  }

 protected:
  Task<void> wait_until(SteadyTime, std::stop_token) override { co_return; }
};

// The focused application: Ctrl+C makes another X client the owner of the clipboard with the
// selection, and the time that took is the application's, not the capture's.
class CopyingApp final : public platform::KeyInjector {
 public:
  CopyingApp(platform::KeyInjector& keys, std::string selection)
      : keys_(keys), selection_(std::move(selection)) {}
  bool is_key_down(uint16_t virtual_key) override { return keys_.is_key_down(virtual_key); }
  size_t send_input(std::span<const platform::KeyInput> inputs) override {
    const size_t sent = keys_.send_input(inputs);
    const auto started = SteadyClock::now();
    owner_ = std::make_unique<x11::testing::TestSelectionOwner>(
        "CLIPBOARD",
        std::vector<x11::testing::TestSelectionOwner::Target>{{"UTF8_STRING", selection_}});
    copy_time_ = SteadyClock::now() - started;
    return sent;
  }
  bool restores_held_caps_lock() const override { return keys_.restores_held_caps_lock(); }

  SteadyClock::duration take_copy_time() { return std::exchange(copy_time_, {}); }
  void forget_copy() { owner_.reset(); }

 private:
  platform::KeyInjector& keys_;
  const std::string selection_;
  std::unique_ptr<x11::testing::TestSelectionOwner> owner_;
  SteadyClock::duration copy_time_{};
};

void BM_CaptureOverheadOfA10KbSelection(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs an X display");
    return;
  }
  auto clipboard = x11::X11Clipboard::open();
  auto keys = x11::XTestKeyInjector::open(std::make_shared<x11::InjectedKeyLog>());
  if (!clipboard || !keys) {
    state.SkipWithError("no X11 clipboard or XTest");
    return;
  }
  const std::string selection(10 * 1024, 's');
  CopyingApp app(**keys, selection);
  platform::UnavailableForegroundWindow foreground;  // not a terminal
  platform::UnavailableSelectionReader no_primary;
  ShortPollClock clock;
  const platform::ClipboardContents users{.text = "the user's text",
                                          .html = "Version:0.9\r\n<b>user</b>"};

  for (auto _ : state) {
    // The user's clipboard again, then the last copy's owner goes: no longer the owner, it leaves
    // no notice that could end the next wait early.
    (void)(*clipboard)->write(users);
    app.forget_copy();
    const auto started = SteadyClock::now();
    std::optional<command_mode::CapturedSelection> got =
        command_mode::capture_selection({.clipboard = **clipboard,
                                         .key_injector = app,
                                         .foreground_window = foreground,
                                         .terminal_selection = no_primary,
                                         .clock = clock});
    const auto took = SteadyClock::now() - started - app.take_copy_time();
    if (!got || got->text != selection) {
      state.SkipWithError(got ? "a different text was captured" : "nothing was captured");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
}
BENCHMARK(BM_CaptureOverheadOfA10KbSelection)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sondrel

BENCHMARK_MAIN();
