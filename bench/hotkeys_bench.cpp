// The keyboard hook's handling of one key event (what runs on the hook thread for every key of
// the desktop) and the edge detector the event loop then runs; both must stay far below the
// 34 ms overlay frame spacing, since the hook sits in the path of every key the user types.
#include <benchmark/benchmark.h>

#include "hotkeys/modifier_hotkeys.hpp"

#ifdef SONDREL_BENCH_X11
#include "platform/linux/xrecord_keyboard_hook.hpp"
// Xlib last: its macros (None, Bool) break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace sondrel::hotkeys {
namespace {

// Keeps the handler the service installs, so the benchmark calls it as the hook thread would.
class CapturedHook : public platform::KeyboardHook {
 public:
  Result<void> start(EventHandler handler) override {
    handler_ = std::move(handler);
    return {};
  }
  void stop() override {}
  const EventHandler& handler() const { return handler_; }

 private:
  EventHandler handler_;
};

// The bindings both hook benches run against: one side-specific, one generic.
void bind_dictation_and_command(ModifierHotkeys& service) {
  service.set_modifier_binding(HotkeyRole::kDictation, *parse_hotkey("ControlLeft+Shift"));
  service.set_modifier_binding(HotkeyRole::kCommand, *parse_hotkey("Control+Alt+Shift"));
}

void BM_HookHandlesOneKeyEvent(benchmark::State& state) {
  CapturedHook hook;
  ModifierHotkeys service(
      hook, [](std::string_view) {}, [] {});
  bind_dictation_and_command(service);
  bool down = true;
  for (auto _ : state) {
    hook.handler()(platform::KeyEvent{.virtual_key = 160, .key_down = down});
    down = !down;
  }
  service.drain();
}
BENCHMARK(BM_HookHandlesOneKeyEvent);

#ifdef SONDREL_BENCH_X11
// The X11 hook's whole step for one recorded key: the key symbol and its virtual-key code, the
// look-up in the log of injected keys, then the service's handler. Needs a display.
void BM_RecordedKeyThroughTheHandler(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    state.SkipWithError("no X display");
    return;
  }
  const auto left_shift = static_cast<uint8_t>(XKeysymToKeycode(display, XK_Shift_L));
  platform::linux_desktop::InjectedKeyLog injected;
  CapturedHook hook;
  {
    ModifierHotkeys service(
        hook, [](std::string_view) {}, [] {});
    bind_dictation_and_command(service);
    bool down = true;
    for (auto _ : state) {
      hook.handler()(
          platform::linux_desktop::recorded_key_event(display, &injected, left_shift, down, 0));
      down = !down;
    }
    service.drain();
  }
  XCloseDisplay(display);
}
BENCHMARK(BM_RecordedKeyThroughTheHandler);
#endif

void BM_EvaluateModifierEdges(benchmark::State& state) {
  const std::map<HotkeyRole, ParsedHotkey> bindings = {
      {HotkeyRole::kDictation, *parse_hotkey("ControlLeft+Shift")},
      {HotkeyRole::kCommand, *parse_hotkey("Control+Alt+Shift")},
      {HotkeyRole::kTranslate, *parse_hotkey("ShiftRight+Space")}};
  const HeldModifiers held = {{ModifierKind::kControl, Side::kLeft},
                              {ModifierKind::kShift, Side::kRight}};
  std::map<HotkeyRole, bool> active;
  for (auto _ : state) {
    active[HotkeyRole::kDictation] = false;
    benchmark::DoNotOptimize(evaluate_modifier_edges(bindings, held, active));
  }
}
BENCHMARK(BM_EvaluateModifierEdges);

}  // namespace
}  // namespace sondrel::hotkeys

BENCHMARK_MAIN();
