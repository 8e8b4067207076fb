// GoogleTest comes before Xlib, whose macros (None, Bool) would break its templates.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/clock.hpp"
#include "command_mode/selection_capture.hpp"
#include "platform/linux/injected_key_log.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_foreground_window.hpp"
#include "platform/linux/x11_global_shortcuts.hpp"
#include "platform/linux/x11_primary_selection.hpp"
#include "platform/linux/xrandr_monitors.hpp"
#include "platform/linux/xtest_key_injector.hpp"
#include "platform_linux/x11_test_clients.hpp"
#include "support/subprocess.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::Subprocess;

// The real injector, with every batch it was asked to send counted.
class CountingInjector final : public KeyInjector {
 public:
  explicit CountingInjector(KeyInjector& inner) : inner_(inner) {}
  bool is_key_down(uint16_t virtual_key) override { return inner_.is_key_down(virtual_key); }
  size_t send_input(std::span<const KeyInput> inputs) override {
    ++batches;
    return inner_.send_input(inputs);
  }
  bool restores_held_caps_lock() const override { return inner_.restores_held_caps_lock(); }
  size_t batches = 0;

 private:
  KeyInjector& inner_;
};

// The real clock at a quarter of its speed. The capture waits 300 ms for the focused window's copy
// (the fake-platform tests hold that deadline to the millisecond); beside a loaded machine's other
// tests, a real window can take longer than that to copy, so here the wait lasts 1.2 s.
class QuarterSpeedClock final : public Clock {
 public:
  SteadyTime steady_now() const override { return start_ + (real_.steady_now() - start_) / 4; }
  SystemTime system_now() const override { return real_.system_now(); }
  bool block_until(SteadyTime deadline, std::stop_token stop = {}) override {
    return real_.block_until(real_time(deadline), std::move(stop));
  }

 protected:
  Task<void> wait_until(SteadyTime deadline, std::stop_token stop) override {
    return real_.sleep_until(real_time(deadline), std::move(stop));
  }

 private:
  SteadyTime real_time(SteadyTime deadline) const {
    return deadline <= start_ ? deadline : start_ + (deadline - start_) * 4;
  }

  RealClock real_;
  SteadyTime start_ = real_.steady_now();
};

// The desktop's real clipboard, keys, foreground window and PRIMARY selection, as the
// application opens them.
class SelectionCaptureX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    auto clipboard = X11Clipboard::open();
    ASSERT_TRUE(clipboard) << clipboard.error().message;
    clipboard_ = std::move(*clipboard);
    auto injector = XTestKeyInjector::open(keys_);
    ASSERT_TRUE(injector) << injector.error().message;
    injector_ = std::move(*injector);
    counting_ = std::make_unique<CountingInjector>(*injector_);
    auto monitors = XrandrMonitors::open();
    ASSERT_TRUE(monitors) << monitors.error().message;
    monitors_ = std::move(*monitors);
    auto foreground = X11ForegroundWindow::open(
        *monitors_, [](std::string_view) -> std::optional<std::string> { return "/nonexistent"; });
    ASSERT_TRUE(foreground) << foreground.error().message;
    foreground_ = std::move(*foreground);
    auto primary = X11PrimarySelection::open();
    ASSERT_TRUE(primary) << primary.error().message;
    primary_ = std::move(*primary);
  }

  std::optional<command_mode::CapturedSelection> capture() {
    return command_mode::capture_selection({.clipboard = *clipboard_,
                                            .key_injector = *counting_,
                                            .foreground_window = *foreground_,
                                            .terminal_selection = *primary_,
                                            .clock = clock_});
  }

  ::testing::AssertionResult in_front(std::string_view process) {
    if (sondrel::testing::wait_until(
            [&] { return foreground_->foreground_window_app().process_name == process; }, 30s)) {
      return ::testing::AssertionSuccess();
    }
    const ForegroundApp app = foreground_->foreground_window_app();
    return ::testing::AssertionFailure()
           << "in front: " << app.process_name << " (" << app.title << ")";
  }

  QuarterSpeedClock clock_;
  std::shared_ptr<InjectedKeyLog> keys_ = std::make_shared<InjectedKeyLog>();
  std::unique_ptr<X11Clipboard> clipboard_;
  std::unique_ptr<XTestKeyInjector> injector_;
  std::unique_ptr<CountingInjector> counting_;
  std::unique_ptr<XrandrMonitors> monitors_;
  std::unique_ptr<X11ForegroundWindow> foreground_;
  std::unique_ptr<X11PrimarySelection> primary_;
};

// The GTK text window, driven through its commands.
class TextWindow {
 public:
  TextWindow() : process_(Subprocess::start({SONDREL_TEXT_WINDOW_EXE})) {}
  ~TextWindow() { process_.close_stdin(); }

  bool ready() { return process_.read_stdout_line(30s).value_or("") == "ready\n"; }
  std::string ask(const std::string& line) {
    process_.write_stdin(line + "\n");
    std::string answer = process_.read_stdout_line(30s).value_or("(no answer)\n");
    answer.pop_back();
    return answer;
  }

 private:
  Subprocess process_;
};

TEST_F(SelectionCaptureX11, TheGtkWindowsSelectionIsCapturedAndEveryFormatItServedComesBack) {
  TextWindow window;
  ASSERT_TRUE(window.ready());
  ASSERT_TRUE(in_front("sondrel-test-text-window"));
  ASSERT_EQ(window.ask("set-text Hello there.  Make this friendlier, please."), "ok");
  const std::string served = window.ask("set-clipboard-formats");
  const nlohmann::json formats = nlohmann::json::parse(served);
  ASSERT_EQ(formats.size(), 5u) << served;

  // A window of a test outside the display lock can take the focus, and the Ctrl+C then goes to
  // it: an attempt counts only when the text window was in front before and after it, and its
  // key batches are counted alone. Getting the focus back selects the whole field, so each
  // attempt selects again.
  size_t batches = 0;
  auto capture_in_front =
      [&](const std::string& select) -> std::optional<command_mode::CapturedSelection> {
    for (int attempt = 1;; ++attempt) {
      const size_t before = counting_->batches;
      std::optional<command_mode::CapturedSelection> got;
      const bool front = in_front("sondrel-test-text-window") && window.ask(select) == "ok";
      if (front) got = capture();
      if (front &&
          foreground_->foreground_window_app().process_name == "sondrel-test-text-window") {
        batches = counting_->batches - before;
        return got;
      }
      if (got && got->snapshot)
        rich_clipboard::write_clipboard_snapshot(*clipboard_, *got->snapshot);
      if (attempt == 5) {
        ADD_FAILURE() << "the text window kept losing the focus";
        return std::nullopt;
      }
      window.ask("focus");
    }
  };

  // Nothing selected: no selection, and the window's clipboard is back as it served it.
  EXPECT_EQ(capture_in_front("select 0 0"), std::nullopt);
  EXPECT_EQ(window.ask("clipboard-targets"), served);

  std::optional<command_mode::CapturedSelection> got = capture_in_front("select 6 14");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "there.  ");
  EXPECT_EQ(batches, 1u) << "Ctrl+C, then nothing more";
  ASSERT_TRUE(got->snapshot);
  EXPECT_EQ(got->snapshot->held_at_sequence, clipboard_->sequence_number());
  ASSERT_TRUE(rich_clipboard::write_clipboard_snapshot(*clipboard_, *got->snapshot));
  EXPECT_EQ(window.ask("clipboard-targets"), served);
}

// An xterm running a shell that writes every SIGINT it gets to a file.
class XTerm {
 public:
  explicit XTerm(const std::filesystem::path& folder)
      : interrupts_(folder / "interrupts"),
        process_(Subprocess::start(
            {"/usr/bin/xterm", "-b", "0", "-geometry", "40x4+40+40", "-fa", "", "-fn", "fixed",
             "-e", "bash", "--norc", "--noprofile", "-c",
             "trap 'echo INT >> " + interrupts_.string() +
                 "' INT; echo 'pick lexicon here'; while true; do sleep 0.2; done"},
            {.in = Subprocess::Stdin::kDevNull})) {}

  bool interrupted() const { return std::filesystem::exists(interrupts_); }
  pid_t pid() const { return process_.pid(); }

 private:
  std::filesystem::path interrupts_;
  Subprocess process_;
};

std::string run(const std::string& command) {
  Subprocess process =
      Subprocess::start({"/bin/bash", "-c", command}, {.in = Subprocess::Stdin::kDevNull});
  process.wait(30s);
  return process.stdout_text();
}

// Counts the times a grab took the focus from the window that has it now, as that window's own
// FocusOut events tell, on a connection of its own.
class GrabFocusOuts {
 public:
  GrabFocusOuts() : display_(testing::open_test_display()) {
    if (display_ == nullptr) return;
    int revert = 0;
    XGetInputFocus(display_, &window_, &revert);
    XSelectInput(display_, window_, FocusChangeMask);
    XSync(display_, False);
  }
  ~GrabFocusOuts() {
    if (display_ != nullptr) testing::close_test_display(display_);
  }
  int count() {
    if (display_ == nullptr) return -1;
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == FocusOut && event.xfocus.window == window_ &&
          event.xfocus.mode == NotifyGrab) {
        ++count_;
      }
    }
    return count_;
  }

 private:
  Display* display_;
  Window window_ = 0;
  int count_ = 0;
};

// The command hotkey's grab holds the keyboard while its key is down; the capture made on its
// press must still reach the focused window, and the release must still be reported. Nor may the
// key's auto-repeat type into the window once the modifiers are let go before it, nor take the
// window's focus away again at every repeat during a long hold (a paste into it right after was
// then sometimes lost).
TEST_F(SelectionCaptureX11, AHeldCombinationHotkeyLeavesTheCopyToTheFocusedWindow) {
  TextWindow window;
  ASSERT_TRUE(window.ready());
  ASSERT_TRUE(in_front("sondrel-test-text-window"));
  ASSERT_EQ(window.ask("set-text Make this friendlier, please."), "ok");
  ASSERT_EQ(window.ask("select 0 20"), "ok");

  std::mutex mutex;
  std::vector<shell::ShortcutState> states;
  std::optional<command_mode::CapturedSelection> got;
  bool captures = true;
  // Captured on the press, on the shortcuts' own thread, as a command press does.
  auto shortcuts = X11GlobalShortcuts::open([&](const std::string&, shell::ShortcutState state) {
    std::unique_lock lock(mutex);
    if (state == shell::ShortcutState::kPressed && captures) {
      lock.unlock();
      std::optional<command_mode::CapturedSelection> captured = capture();
      lock.lock();
      got = std::move(captured);
    }
    states.push_back(state);
  });
  ASSERT_TRUE(shortcuts) << shortcuts.error().message;
  ASSERT_TRUE((*shortcuts)->register_shortcut("Control+Alt+Shift+Space"));
  // The keyboard's repeat settings are the user's: no hold may leave them changed.
  std::unique_ptr<Display, void (*)(Display*)> keyboard(testing::open_test_display(),
                                                        &testing::close_test_display);
  ASSERT_NE(keyboard, nullptr);
  const auto repeats = [&] {
    XKeyboardState state;
    XGetKeyboardControl(keyboard.get(), &state);
    return std::make_pair(state.global_auto_repeat,
                          std::string(state.auto_repeats, sizeof(state.auto_repeats)));
  };
  const auto repeats_before = repeats();
  const auto reported = [&](size_t count) {
    return sondrel::testing::wait_until(
        [&] {
          std::lock_guard lock(mutex);
          return states.size() >= count;
        },
        30s);
  };

  run("xdotool keydown ctrl+alt+shift+space");
  ASSERT_TRUE(reported(1));
  run("xdotool keyup space");
  ASSERT_TRUE(reported(2));
  run("xdotool keyup ctrl+alt+shift");
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "Make this friendlier");
    EXPECT_EQ(counting_->batches, 1u);
    captures = false;  // the copy's keys would end the key's auto-repeat
  }

  // The modifiers go up first, and the key repeats on its own for a while.
  run("xdotool keydown ctrl+alt+shift+space");
  ASSERT_TRUE(reported(3));
  run("xdotool keyup ctrl+alt+shift");
  std::this_thread::sleep_for(900ms);  // long enough for the server's auto-repeat to start
  run("xdotool keyup space");
  ASSERT_TRUE(reported(4));

  // A long hold, as a dictation's is: the focus leaves the window when the press takes the
  // keyboard and when it is taken back once the press is handled, never for the repeats.
  GrabFocusOuts focus_outs;
  run("xdotool keydown ctrl+alt+shift+space");
  ASSERT_TRUE(reported(5));
  std::this_thread::sleep_for(2500ms);  // some fifty repeats
  run("xdotool keyup space");
  ASSERT_TRUE(reported(6));
  run("xdotool keyup ctrl+alt+shift");
  EXPECT_LE(focus_outs.count(), 2);
  EXPECT_GE(focus_outs.count(), 1) << "the window that had the focus was not watched";

  EXPECT_EQ(window.ask("text"), R"("Make this friendlier, please.")");
  EXPECT_EQ(repeats(), repeats_before);
  std::lock_guard lock(mutex);
  using enum shell::ShortcutState;
  EXPECT_EQ(states, (std::vector<shell::ShortcutState>{kPressed, kReleased, kPressed, kReleased,
                                                       kPressed, kReleased}));
}

// Brings the xterm started as `pid` to the front and drags over the word at `column` (0-based,
// `length` characters) of its first row; its geometry is 40x4 cells without an inner border.
// Tests outside this one's lock map windows on the same display, and a new window takes the
// focus: so the xterm is raised each time, and its window is named rather than the active one.
void drag_over_word(pid_t pid, int column, int length) {
  // A press within xterm's multi-click time (250 ms) of the last drag's release would make this
  // drag a double click's, which selects whole words: the space after the word with it.
  std::this_thread::sleep_for(400ms);
  const std::string found = run("xdotool search --pid " + std::to_string(pid) + " | head -n1");
  if (found.empty()) return;  // not mapped yet
  const std::string window = found.substr(0, found.find('\n'));
  run("xdotool windowactivate " + window);
  std::istringstream geometry(run("xdotool getwindowgeometry --shell " + window));
  int width = 0, height = 0;
  for (std::string line; std::getline(geometry, line);) {
    if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
    if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
  }
  if (width <= 0 || height <= 0) return;
  const int cell_width = width / 40, cell_height = height / 4;
  const int y = cell_height / 2;
  // xterm takes a cell when the pointer passes its middle: from the first cell's left edge to just
  // inside the cell after the word.
  const int from = column * cell_width + 1, to = (column + length) * cell_width + 1;
  run("xdotool mousemove --window " + window + " " + std::to_string(from) + " " +
      std::to_string(y) + " mousedown 1 mousemove --window " + window + " " + std::to_string(to) +
      " " + std::to_string(y) + " mouseup 1");
}

class SelectionCaptureXTerm : public SelectionCaptureX11 {
 protected:
  void SetUp() override {
    SelectionCaptureX11::SetUp();
    if (IsSkipped()) return;
    char pattern[] = "/tmp/sondrel-xterm-XXXXXX";
    folder_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // No Ctrl or C the injector remembers sending.
  bool no_key_logged() {
    Display* display = testing::open_test_display();
    const auto ctrl = static_cast<uint8_t>(XKeysymToKeycode(display, XK_Control_L));
    const auto c = static_cast<uint8_t>(XKeysymToKeycode(display, XK_c));
    testing::close_test_display(display);
    const auto now = std::chrono::steady_clock::now();
    return !keys_->take(ctrl, true, now) && !keys_->take(c, true, now);
  }

  std::filesystem::path folder_;
};

TEST_F(SelectionCaptureXTerm, TheDraggedWordIsReadFromPrimaryWithoutAKeyOrAnInterrupt) {
  XTerm xterm(folder_);
  ASSERT_TRUE(in_front("xterm"));
  ASSERT_TRUE(foreground_->foreground_window_app().terminal);
  const uint32_t sequence = clipboard_->sequence_number();

  std::optional<command_mode::CapturedSelection> got;
  size_t batches = 0;
  // The shell may not have printed its line yet, and the drag reaches xterm asynchronously (it
  // owns PRIMARY once it has taken it): drag again until the word is there to be read. An attempt
  // counts only while the xterm stayed in front, since a capture in front of another test's
  // window is not the terminal's and may rightly send keys.
  const auto xterm_in_front = [&] { return foreground_->foreground_window_app().terminal; };
  EXPECT_TRUE(sondrel::testing::wait_until(
      [&] {
        drag_over_word(xterm.pid(), 5, 7);
        if (!xterm_in_front()) return false;
        const size_t before = counting_->batches;
        got = capture();
        if (!xterm_in_front()) {
          // Any keys it sent are left to age out of the log the last check reads.
          got.reset();
          std::this_thread::sleep_for(InjectedKeyLog::kMemory);
          return false;
        }
        batches += counting_->batches - before;
        return got.has_value();
      },
      60s));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "lexicon");
  EXPECT_EQ(got->snapshot, std::nullopt);
  EXPECT_EQ(batches, 0u);
  EXPECT_TRUE(no_key_logged());
  EXPECT_EQ(clipboard_->sequence_number(), sequence);
  // A SIGINT would have been written by now: the shell's trap runs within its 0.2 s sleep.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(xterm.interrupted());
}

TEST_F(SelectionCaptureXTerm, PrimaryOwnedByAnotherClientGivesNone) {
  XTerm xterm(folder_);
  ASSERT_TRUE(in_front("xterm"));
  testing::TestSelectionOwner other("PRIMARY", {{"UTF8_STRING", "not the terminal's"}});
  ASSERT_TRUE(other.took_selection());

  EXPECT_EQ(capture(), std::nullopt);
  EXPECT_EQ(counting_->batches, 0u);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(xterm.interrupted());
}

}  // namespace
}  // namespace sondrel::platform::linux_desktop
