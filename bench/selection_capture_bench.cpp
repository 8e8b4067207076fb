// What a selection capture adds to the focused application's own copy, on the X11 backends under
// the display it runs on, with a 10 KB selection in the GTK text window:
//   BM_ApplicationCopy   Ctrl+C sent, until the clipboard's sequence number moves: the window's
//                        own copy (the keystroke included)
//   BM_CaptureSelection  the whole capture: the snapshot, the sentinel's write, the keystroke, the
//                        wait for the copy and the read; its wait is polled every 0.1 ms instead
//                        of every 10 ms, so the figure holds no polling slack
// The difference, printed last, is what the capture adds beyond the copy itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "command_mode/selection_capture.hpp"
#include "platform/key_injection.hpp"
#include "platform/linux/injected_key_log.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_foreground_window.hpp"
#include "platform/linux/x11_primary_selection.hpp"
#include "platform/linux/xrandr_monitors.hpp"
#include "platform/linux/xtest_key_injector.hpp"
#include "support/subprocess.hpp"
#include "timed_runs.hpp"

namespace sondrel {
namespace {

using namespace std::chrono_literals;
using namespace platform::linux_desktop;

constexpr size_t kSelectionBytes = 10 * 1024;

// The real clock, whose blocking waits last at most 0.1 ms each.
class FinePollClock final : public Clock {
 public:
  SteadyTime steady_now() const override { return real_.steady_now(); }
  SystemTime system_now() const override { return real_.system_now(); }
  bool block_until(SteadyTime deadline, std::stop_token stop = {}) override {
    return real_.block_until(std::min(deadline, steady_now() + 100us), std::move(stop));
  }

 protected:
  Task<void> wait_until(SteadyTime deadline, std::stop_token stop) override {
    return real_.sleep_until(deadline, std::move(stop));
  }

 private:
  RealClock real_;
};

struct Desktop {
  std::shared_ptr<InjectedKeyLog> keys = std::make_shared<InjectedKeyLog>();
  std::unique_ptr<X11Clipboard> clipboard;
  std::unique_ptr<XTestKeyInjector> injector;
  std::unique_ptr<XrandrMonitors> monitors;
  std::unique_ptr<X11ForegroundWindow> foreground;
  std::unique_ptr<X11PrimarySelection> primary;
  testing::Subprocess window = testing::Subprocess::start({SONDREL_TEXT_WINDOW_EXE});
  FinePollClock clock;
  bool ready = false;

  Desktop() {
    auto c = X11Clipboard::open();
    auto i = XTestKeyInjector::open(keys);
    auto m = XrandrMonitors::open();
    if (!c || !i || !m) return;
    clipboard = std::move(*c);
    injector = std::move(*i);
    monitors = std::move(*m);
    auto f = X11ForegroundWindow::open(
        *monitors, [](std::string_view) -> std::optional<std::string> { return "/nonexistent"; });
    auto p = X11PrimarySelection::open();
    if (!f || !p) return;
    foreground = std::move(*f);
    primary = std::move(*p);
    if (window.read_stdout_line(30s).value_or("") != "ready\n") return;
    std::string text;
    while (text.size() < kSelectionBytes) text += "The quick brown fox jumps over the lazy dog. ";
    text.resize(kSelectionBytes);
    ready = ask("set-text " + text) == "ok\n" &&
            ask("select 0 " + std::to_string(kSelectionBytes)) == "ok\n";
  }
  ~Desktop() { window.close_stdin(); }

  std::string ask(const std::string& line) {
    window.write_stdin(line + "\n");
    return window.read_stdout_line(30s).value_or("");
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

void BM_ApplicationCopy(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.ready) {
    state.SkipWithError("needs an X display with the test text window");
    return;
  }
  for (auto _ : state) {
    const uint32_t before = d.clipboard->sequence_number();
    if (!platform::send_ctrl_shortcut(*d.injector, command_mode::kVirtualKeyC)) {
      state.SkipWithError("the keystroke failed");
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (d.clipboard->sequence_number() == before) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("the window did not copy");
        return;
      }
      d.clock.block_for(10ms);
    }
  }
}
BENCHMARK(BM_ApplicationCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureSelection(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.ready) {
    state.SkipWithError("needs an X display with the test text window");
    return;
  }
  for (auto _ : state) {
    std::optional<command_mode::CapturedSelection> got =
        command_mode::capture_selection({.clipboard = *d.clipboard,
                                         .key_injector = *d.injector,
                                         .foreground_window = *d.foreground,
                                         .terminal_selection = *d.primary,
                                         .clock = d.clock});
    if (!got || got->text.size() != kSelectionBytes) {
      state.SkipWithError("nothing was captured");
      return;
    }
  }
}
BENCHMARK(BM_CaptureSelection)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace sondrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  sondrel::bench::TimedRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double copy = reporter.time("BM_ApplicationCopy/real_time");
  const double capture = reporter.time("BM_CaptureSelection/real_time");
  if (copy > 0 && capture > 0) {
    std::printf("added by the capture beyond the application's copy: %.2f ms (target < 15 ms)\n",
                capture - copy);
  }
  benchmark::Shutdown();
  return 0;
}
