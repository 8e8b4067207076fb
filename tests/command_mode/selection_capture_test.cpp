#include "command_mode/selection_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "platform/fake/fake_platform.hpp"
#include "support/forwarding_clipboard.hpp"

namespace sondrel::command_mode {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using platform::ClipboardContents;
using platform::ClipboardFormatData;
using platform::KeyInput;
using platform::SavedClipboard;
using rich_clipboard::ClipboardSnapshot;

// Time that moves only while the capture sleeps on it; what the test scheduled for a moment
// happens when the sleep passes that moment.
class ScriptedClock final : public Clock {
 public:
  SteadyTime steady_now() const override { return now_; }
  SystemTime system_now() const override { return ManualClock::default_system_start() + elapsed(); }
  bool block_until(SteadyTime deadline, std::stop_token = {}) override {
    while (!events_.empty() && events_.begin()->first <= deadline) {
      auto event = events_.extract(events_.begin());
      now_ = std::max(now_, event.key());
      event.mapped()();
    }
    now_ = std::max(now_, deadline);
    return true;
  }

  void after(Duration delay, std::function<void()> event) {
    events_.emplace(now_ + delay, std::move(event));
  }
  Duration elapsed() const { return now_ - SteadyTime{}; }

 protected:
  Task<void> wait_until(SteadyTime deadline, std::stop_token) override {
    block_until(deadline);
    co_return;
  }

 private:
  SteadyTime now_{};
  std::multimap<SteadyTime, std::function<void()>> events_;
};

// The fake clipboard as the capture sees it, with the moments the test needs to step in: a
// write that fails after emptying the clipboard, and something that happens just before a read.
class SteppingClipboard final : public sondrel::testing::ForwardingClipboard {
 public:
  using ForwardingClipboard::ForwardingClipboard;

  Result<ClipboardContents> read() override {
    if (before_read) std::exchange(before_read, nullptr)();
    return inner().read();
  }
  Result<void> write(const ClipboardContents& contents) override {
    if (fail_next_write) {
      fail_next_write = false;
      (void)inner().write({});
      return make_error("the clipboard refused the text");
    }
    return inner().write(contents);
  }

  std::function<void()> before_read;
  bool fail_next_write = false;
};

// What the focused application copies on Ctrl+C.
enum class Copies { kText, kNothing, kImageOnly };

struct FocusedApp {
  Copies copies = Copies::kText;
  std::string text = "the selected sentence";
  // When the copy lands after Ctrl+C; none: just before the clipboard is read.
  std::optional<std::chrono::milliseconds> after = 50ms;
};

const ClipboardContents kUserContents = {
    .text = "user text", .html = "Version:0.9\r\n<b>user</b>"s, .rtf = "{\\rtf1 user}"s};
const std::vector<ClipboardFormatData> kUserOthers = {
    {.format = "image/png", .bytes = "\x89PNG\r\n\x1a\n\0pixels"s},
    {.format = "text/uri-list", .bytes = "file:///home/user/report.pdf\r\n"},
    {.format = "application/x-private-note", .type = "STRING", .bytes = "\0\1\2private"s},
};

struct CaptureFixture {
  platform::fake::FakePlatform platform;
  SteppingClipboard clipboard{platform.clipboard};
  ScriptedClock clock;
  ScopedLogCapture log;
  SavedClipboard users;  // every format of the user's clipboard, as it was

  explicit CaptureFixture(std::vector<ClipboardFormatData> others = kUserOthers) {
    platform.clipboard.copy_from_other_app(kUserContents, std::move(others));
    users = *platform.clipboard.save_all(SIZE_MAX);
  }

  void focus(FocusedApp app) {
    platform.key_injector.on_send([this, app](const std::vector<KeyInput>& delivered) {
      const bool copy = std::any_of(delivered.begin(), delivered.end(), [](const KeyInput& key) {
        return key.virtual_key == kVirtualKeyC && !key.key_up;
      });
      if (!copy) return;
      auto land = [this, app] {
        switch (app.copies) {
          case Copies::kText:
            platform.clipboard.copy_from_other_app({.text = app.text});
            break;
          case Copies::kNothing:
            break;
          case Copies::kImageOnly:
            platform.clipboard.copy_from_other_app({}, {kUserOthers[0]});
            break;
        }
      };
      if (app.after) {
        clock.after(*app.after, land);
      } else {
        clipboard.before_read = land;
      }
    });
  }

  std::optional<CapturedSelection> capture() {
    return capture_selection({.clipboard = clipboard,
                              .key_injector = platform.key_injector,
                              .foreground_window = platform.foreground_window,
                              .terminal_selection = platform.selection_reader,
                              .clock = clock});
  }

  SavedClipboard clipboard_now() { return *platform.clipboard.save_all(SIZE_MAX); }
};

struct Row {
  const char* name;
  FocusedApp app;
  std::optional<std::string> captured;  // none: no selection, and the user's clipboard is back
  std::function<void(CaptureFixture&)> arrange = nullptr;
};

TEST(CaptureSelection, FocusedApplicationBehavioursAgainstResultAndClipboard) {
  const std::vector<Row> rows = {
      {"copies at 50 ms", {.after = 50ms}, "the selected sentence"},
      {"copies at 299 ms", {.after = 299ms}, "the selected sentence"},
      {"copies at 400 ms, after the wait", {.after = 400ms}, std::nullopt},
      {"copies after the deadline but before the read",
       {.after = std::nullopt},
       "the selected sentence"},
      {"copies nothing", {.copies = Copies::kNothing}, std::nullopt},
      {"copies an image only", {.copies = Copies::kImageOnly}, std::nullopt},
      {"copies blanks", {.text = " \n\t \r\n "}, std::nullopt},
      {"copies the sentinel itself", {.text = std::string(kSelectionSentinel)}, std::nullopt},
      {"keeps leading spaces", {.text = "   indented line\n"}, "   indented line\n"},
      {"sentinel write fails after emptying the clipboard",
       {},
       std::nullopt,
       [](CaptureFixture& f) { f.clipboard.fail_next_write = true; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CaptureFixture f;
    f.focus(row.app);
    if (row.arrange) row.arrange(f);

    std::optional<CapturedSelection> got = f.capture();

    if (row.captured) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->text, *row.captured);
      ASSERT_TRUE(got->snapshot && got->snapshot->saved);
      EXPECT_EQ(*got->snapshot->saved, f.users);
      EXPECT_EQ(got->snapshot->held_at_sequence, f.platform.clipboard.sequence_number());
      EXPECT_EQ(f.platform.clipboard.contents().text, *row.captured);
    } else {
      EXPECT_EQ(got, std::nullopt);
      EXPECT_EQ(f.clipboard_now(), f.users);
    }
  }
}

TEST(CaptureSelection, WritesTheSentinelSendsCtrlCOnceAndStopsWaitingAtTheCopy) {
  CaptureFixture f;
  f.focus({.after = 50ms});
  ASSERT_TRUE(f.capture());

  ASSERT_THAT(f.platform.clipboard.writes(),
              ::testing::ElementsAre(ClipboardContents{.text = std::string(kSelectionSentinel)}));
  EXPECT_EQ(kSelectionSentinel.size(), 29u);
  ASSERT_EQ(f.platform.key_injector.batches().size(), 1u);
  EXPECT_EQ(f.platform.key_injector.batches()[0],
            (std::vector<KeyInput>{
                {17, false}, {kVirtualKeyC, false}, {kVirtualKeyC, true}, {17, true}}));
  // Polled every 10 ms: the change at 50 ms is seen at 50 ms, not at the deadline.
  EXPECT_EQ(f.clock.elapsed(), 50ms);

  CaptureFixture idle;
  idle.focus({.copies = Copies::kNothing});
  EXPECT_EQ(idle.capture(), std::nullopt);
  EXPECT_EQ(idle.clock.elapsed(), kCopyWait);
}

TEST(CaptureSelection, AClipboardThatCannotBeSavedWhollyIsLeftAloneAndNothingIsSent) {
  struct Case {
    const char* name;
    std::function<void(CaptureFixture&)> arrange;
  };
  const std::vector<Case> cases = {
      {"busy at the snapshot",
       [](CaptureFixture& f) { f.platform.clipboard.set_busy_for_next(1, "held"); }},
      {"a format over the cap",
       [](CaptureFixture& f) {
         f.platform.clipboard.copy_from_other_app(
             kUserContents, {{.format = "image/png",
                              .bytes = std::string(rich_clipboard::kSnapshotByteLimit, 'x')}});
         f.users = f.clipboard_now();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureFixture f;
    f.focus({});
    c.arrange(f);
    const uint32_t sequence = f.platform.clipboard.sequence_number();

    EXPECT_EQ(f.capture(), std::nullopt);
    EXPECT_TRUE(f.platform.clipboard.writes().empty());
    EXPECT_TRUE(f.platform.clipboard.restores().empty());
    EXPECT_TRUE(f.platform.key_injector.batches().empty());
    EXPECT_EQ(f.platform.clipboard.sequence_number(), sequence);
    EXPECT_EQ(f.clipboard_now(), f.users);
  }
}

TEST(CaptureSelection, AFailedCtrlCIsLoggedAndGivesTheClipboardBack) {
  CaptureFixture f;
  f.focus({});
  f.platform.key_injector.accept_at_most(0);

  EXPECT_EQ(f.capture(), std::nullopt);
  EXPECT_EQ(f.clipboard_now(), f.users);
  ASSERT_EQ(f.log.lines().size(), 1u);
  EXPECT_EQ(f.log.lines()[0].stream, 2);
  EXPECT_EQ(f.log.texts()[0],
            "[CommandMode] Copy injection failed: SendInput delivered 0 of 4 keyboard events");
}

TEST(CaptureSelection, InATerminalReadsItsOwnSelectionWithoutAKeyOrAClipboardWrite) {
  struct Case {
    const char* name;
    std::optional<std::string> selection;
    bool owned_by_focused = true;
    std::optional<std::string> captured;
  };
  const std::vector<Case> cases = {
      {"its own selection", "  ls -la\n", true, "  ls -la\n"},
      {"another application's selection", "elsewhere", false, std::nullopt},
      {"nothing selected", std::nullopt, true, std::nullopt},
      {"blanks selected", " \n ", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureFixture f;
    f.focus({});
    f.platform.foreground_window.set_app(
        {.process_name = "xterm", .description = "XTerm", .title = "bash", .terminal = true});
    f.platform.selection_reader.set_selection(c.selection, c.owned_by_focused);
    const uint32_t sequence = f.platform.clipboard.sequence_number();

    std::optional<CapturedSelection> got = f.capture();

    if (c.captured) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->text, *c.captured);
      EXPECT_EQ(got->snapshot, std::nullopt);
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
    EXPECT_TRUE(f.platform.key_injector.batches().empty());
    EXPECT_TRUE(f.platform.clipboard.writes().empty());
    EXPECT_EQ(f.platform.clipboard.sequence_number(), sequence);
    EXPECT_EQ(f.clipboard_now(), f.users);
  }
}

TEST(CaptureSelection, TheGiveBackLeavesAClipboardTheUserChangedSinceTheCapture) {
  for (const bool user_copies : {false, true}) {
    SCOPED_TRACE(user_copies ? "the user copied during the command" : "the clipboard unchanged");
    CaptureFixture f;
    f.focus({});
    std::optional<CapturedSelection> got = f.capture();
    ASSERT_TRUE(got && got->snapshot);
    if (user_copies) f.platform.clipboard.copy_from_other_app({.text = "copied meanwhile"});

    ASSERT_TRUE(rich_clipboard::write_clipboard_snapshot(f.platform.clipboard, *got->snapshot));

    if (user_copies) {
      EXPECT_EQ(f.platform.clipboard.contents(), ClipboardContents{.text = "copied meanwhile"});
    } else {
      EXPECT_EQ(f.clipboard_now(), f.users);
    }
  }
}

}  // namespace
}  // namespace sondrel::command_mode
