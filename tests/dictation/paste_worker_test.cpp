#include "dictation/paste_worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "markdown/markdown_document.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/forwarding_clipboard.hpp"
#include "support/subprocess.hpp"

namespace sondrel::dictation {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using platform::ClipboardContents;
using platform::ClipboardFormatData;
using platform::KeyInput;
using rich_clipboard::ClipboardSnapshot;
using sondrel::testing::wait_until;

constexpr auto kPasteWorkerDeadline = 10s;  // against hangs only

const ClipboardContents kUsersRichClipboard = {
    .text = "user text", .html = "Version:1.0\r\n<b>user</b>"s, .rtf = "{\\rtf1 user}"};
const std::vector<ClipboardFormatData> kUsersImage = {
    {.format = "image/png", .type = "", .bytes = "\x89PNG\r\n\x1a\n pixels"s}};

struct PasteFixture {
  platform::fake::FakePlatform platform;
  ManualClock clock;
  std::unique_ptr<shell::Shell> shell_owner;
  shell::fake::FakeShell* shell = nullptr;
  std::mutex stages_mutex;
  std::vector<std::string> stages;
  ScopedLogCapture log;
  std::unique_ptr<PasteWorker> worker;

  // `clipboard` stands in front of the fake one when given.
  explicit PasteFixture(platform::Clipboard* clipboard = nullptr) {
    shell::fake::FakeShellBuilder builder;
    shell_owner = std::move(*builder.build({}));
    shell = static_cast<shell::fake::FakeShell*>(shell_owner.get());
    platform.foreground_window.set_app({"code", "Visual Studio Code", "main.cpp"});
    platform.clipboard.copy_from_other_app(kUsersRichClipboard, kUsersImage);
    worker = std::make_unique<PasteWorker>(PasteServices{
        .clipboard = clipboard ? clipboard : &platform.clipboard,
        .key_injector = &platform.key_injector,
        .foreground_window = &platform.foreground_window,
        .shell = shell,
        .clock = &clock,
        .mark_dictation_stage =
            [this](std::string_view stage) {
              std::lock_guard lock(stages_mutex);
              stages.emplace_back(stage);
            },
    });
  }

  ~PasteFixture() { worker.reset(); }

  // Returns once the worker has done everything that is due and sleeps until the next thing: a
  // give-back of nothing, due later, keeps it asleep on the clock rather than idle.
  void settle() {
    worker->restore_clipboard_later(ClipboardSnapshot{});
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }

  void advance_and_settle(std::chrono::milliseconds by) {
    clock.advance(by);
    settle();
  }

  size_t keystrokes() const { return platform.key_injector.batches().size(); }

  std::vector<std::string> dev_log() const {
    std::vector<std::string> messages;
    for (const auto& event : shell->emitted("dev-log")) {
      messages.push_back(nlohmann::json::parse(event.payload).get<std::string>());
    }
    return messages;
  }

  std::vector<ScopedLogCapture::Line> console() const { return log.lines(); }
};

TEST(PasteWorker, SendsCtrlVAfter15MsAndGivesEveryFormatBack500MsLater) {
  PasteFixture fx;
  ASSERT_TRUE(fx.worker->paste_plain_text("dictated words"));
  EXPECT_EQ(fx.platform.clipboard.contents(), ClipboardContents{.text = "dictated words"});
  EXPECT_EQ(fx.stages, std::vector<std::string>{"clipboard_write"});

  fx.settle();
  fx.advance_and_settle(14ms);
  EXPECT_EQ(fx.keystrokes(), 0u);
  fx.advance_and_settle(1ms);
  ASSERT_EQ(fx.keystrokes(), 1u);
  EXPECT_EQ(fx.platform.key_injector.batches()[0],
            (std::vector<KeyInput>{{17, false}, {0x56, false}, {0x56, true}, {17, true}}));

  fx.advance_and_settle(499ms);
  EXPECT_TRUE(fx.platform.clipboard.restores().empty());
  EXPECT_EQ(fx.platform.clipboard.contents().text, "dictated words");
  fx.advance_and_settle(1ms);
  EXPECT_EQ(fx.platform.clipboard.restores().size(), 1u);
  EXPECT_EQ(fx.platform.clipboard.contents(), kUsersRichClipboard);
  EXPECT_EQ(fx.platform.clipboard.foreign_formats(), kUsersImage);

  EXPECT_EQ(fx.dev_log(), (std::vector<std::string>{
                              "[Paste] Targeting active app: Visual Studio Code",
                              "[Paste] \u2713 Clipboard populated.",
                              "[Paste] \u2713 Cmd+V posted via SendInput in 15ms.",
                              "[Paste] \u2713 Clipboard restored.",
                          }));
  const auto console = fx.console();
  ASSERT_EQ(console.size(), 1u) << "only the keystroke line is printed";
  EXPECT_EQ(console[0].stream, 1);
  EXPECT_EQ(fx.log.texts()[0], "[Paste] \u2713 Cmd+V posted via SendInput in 15ms.");
}

TEST(PasteWorker, AFailedKeystrokeIsReportedOnceAndLeavesTheTextOnTheClipboard) {
  PasteFixture fx;
  fx.platform.key_injector.accept_at_most(2);
  ASSERT_TRUE(fx.worker->paste_plain_text("dictated words"))
      << "the clipboard was written; the keystroke fails later";

  fx.settle();
  fx.advance_and_settle(15ms);
  fx.advance_and_settle(2s);

  const auto failures = fx.shell->emitted("paste-injection-failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_FALSE(failures[0].target.has_value());
  EXPECT_EQ(failures[0].payload, R"({"reason":"send_input_failed","clipboardReady":true})");
  EXPECT_TRUE(fx.platform.clipboard.restores().empty());
  EXPECT_EQ(fx.platform.clipboard.contents(), ClipboardContents{.text = "dictated words"});

  const std::string line =
      "[Paste] \u2717 Cmd+V injection failed: SendInput delivered 2 of 4 keyboard events";
  EXPECT_EQ(fx.dev_log().back(), line);
  const auto console = fx.console();
  ASSERT_EQ(console.size(), 1u);
  EXPECT_EQ(console[0].stream, 2);
  EXPECT_EQ(fx.log.texts()[0], line);
}

TEST(PasteWorker, AFailedClipboardWriteIsReturnedAtOnceAndNothingIsPasted) {
  struct Case {
    std::string name;
    std::function<Result<void>(PasteWorker&)> paste;
    std::string line;
  };
  const std::string busy = "Clipboard remained busy: held by another application";
  for (const Case& c : std::vector<Case>{
           {"plain", [](PasteWorker& w) { return w.paste_plain_text("words"); },
            "[Paste] \u2717 Failed to set clipboard text: " + busy},
           {"rich",
            [](PasteWorker& w) {
              return w.paste_rich_payload({"", markdown::parse_markdown("- a")}, "Slack");
            },
            "[Paste] \u2717 Failed to populate clipboard payload: " + busy},
       }) {
    PasteFixture fx;
    fx.platform.clipboard.set_busy(busy);

    auto pasted = c.paste(*fx.worker);
    ASSERT_FALSE(pasted) << c.name;
    EXPECT_EQ(pasted.error().message, busy) << c.name;

    fx.settle();
    fx.advance_and_settle(2s);
    EXPECT_EQ(fx.keystrokes(), 0u) << c.name;
    EXPECT_TRUE(fx.platform.clipboard.restores().empty()) << c.name;
    EXPECT_TRUE(fx.stages.empty()) << c.name;
    EXPECT_EQ(fx.dev_log().back(), c.line) << c.name;
    const auto console = fx.console();
    ASSERT_EQ(console.size(), 1u) << c.name;
    EXPECT_EQ(console[0].stream, 2) << c.name;
  }
}

TEST(PasteWorker, ARichPasteLogsItsTargetAndWritesTheRichForms) {
  PasteFixture fx;
  ASSERT_TRUE(fx.worker->paste_rich_payload({"", markdown::parse_markdown("- **a**")}, "Slack"));
  const ClipboardContents written = fx.platform.clipboard.contents();
  EXPECT_TRUE(written.html && written.rtf);
  EXPECT_EQ(fx.dev_log(), (std::vector<std::string>{
                              "[Paste] Targeting active app: Slack (rich=true)",
                              "[Paste] \u2713 Clipboard payload populated.",
                          }));
  EXPECT_EQ(fx.stages, std::vector<std::string>{"clipboard_write"});

  fx.settle();
  fx.advance_and_settle(15ms);
  fx.advance_and_settle(500ms);
  EXPECT_EQ(fx.platform.clipboard.contents(), kUsersRichClipboard);

  ASSERT_TRUE(fx.worker->paste_rich_payload({"plain", markdown::MarkdownDocument{}}, "Slack"));
  EXPECT_EQ(fx.dev_log()[4], "[Paste] Targeting active app: Slack (rich=false)");
}

TEST(PasteWorker, AClipboardThatCouldNotBeSavedIsNeverWrittenBack) {
  PasteFixture fx;
  fx.platform.clipboard.set_busy_for_next(1, "Clipboard remained busy: held for a moment");
  ASSERT_TRUE(fx.worker->paste_plain_text("dictated words"));

  fx.settle();
  fx.advance_and_settle(15ms);
  fx.advance_and_settle(2s);
  EXPECT_EQ(fx.keystrokes(), 1u);
  EXPECT_TRUE(fx.platform.clipboard.restores().empty());
  EXPECT_EQ(fx.platform.clipboard.contents(), ClipboardContents{.text = "dictated words"})
      << "neither emptied nor overwritten";
}

TEST(PasteWorker, ACopyMadeBeforeTheRestoreStays) {
  PasteFixture fx;
  ASSERT_TRUE(fx.worker->paste_plain_text("dictated words"));
  fx.settle();
  fx.advance_and_settle(15ms);
  fx.platform.clipboard.copy_from_other_app({.text = "copied by the user"});

  fx.advance_and_settle(2s);
  EXPECT_TRUE(fx.platform.clipboard.restores().empty());
  EXPECT_EQ(fx.platform.clipboard.contents(), ClipboardContents{.text = "copied by the user"});
}

TEST(PasteWorker, TwoQuickPastesGiveTheOriginalBackOnce) {
  PasteFixture fx;
  ASSERT_TRUE(fx.worker->paste_plain_text("first"));
  fx.settle();
  fx.advance_and_settle(15ms);
  fx.advance_and_settle(100ms);
  ASSERT_TRUE(fx.worker->paste_plain_text("second"));
  fx.settle();
  fx.advance_and_settle(15ms);
  EXPECT_EQ(fx.keystrokes(), 2u);

  fx.advance_and_settle(400ms);  // past the first paste's restore
  EXPECT_TRUE(fx.platform.clipboard.restores().empty());
  EXPECT_EQ(fx.platform.clipboard.contents().text, "second");

  fx.advance_and_settle(100ms);  // the second paste's restore
  EXPECT_EQ(fx.platform.clipboard.restores().size(), 1u);
  EXPECT_EQ(fx.platform.clipboard.contents(), kUsersRichClipboard);
  EXPECT_EQ(fx.platform.clipboard.foreign_formats(), kUsersImage);

  fx.advance_and_settle(2s);
  EXPECT_EQ(fx.platform.clipboard.restores().size(), 1u);
}

TEST(PasteWorker, APasteWaitsUntilThePreviousCtrlVHasGoneOut) {
  PasteFixture fx;
  std::mutex seen_mutex;
  std::vector<std::optional<std::string>> seen;  // the clipboard's text at each Ctrl+V
  fx.platform.key_injector.on_send([&](const std::vector<KeyInput>&) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(fx.platform.clipboard.contents().text);
  });

  ASSERT_TRUE(fx.worker->paste_plain_text("first"));
  auto second =
      std::async(std::launch::async, [&] { return fx.worker->paste_plain_text("second"); });
  // The second paste announces its target just before it hands its write to the worker.
  ASSERT_TRUE(wait_until([&] { return fx.dev_log().size() == 3; }, kPasteWorkerDeadline));
  ASSERT_TRUE(fx.clock.wait_for_sleepers(1));
  fx.clock.advance(15ms);
  ASSERT_EQ(second.wait_for(kPasteWorkerDeadline), std::future_status::ready);
  ASSERT_TRUE(second.get());
  fx.settle();
  fx.advance_and_settle(15ms);

  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"first", "second"}));
}

// The fake clipboard, whose sequence number, once armed, is read only after release(): holds the
// worker up in the middle of a job, as a slow clipboard or a loaded machine does.
class HeldClipboard final : public sondrel::testing::ForwardingClipboard {
 public:
  using ForwardingClipboard::ForwardingClipboard;
  uint32_t sequence_number() override {
    std::unique_lock lock(mutex_);
    if (armed_) {
      armed_ = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    }
    return inner().sequence_number();
  }

  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPasteWorkerDeadline, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool held_ = false;
};

TEST(PasteWorker, AWriteReachedAfterThePreviousCtrlVWasDueStillWaitsForIt) {
  platform::fake::FakeClipboard clipboard;  // the one the worker writes, through `held`
  HeldClipboard held(clipboard);
  PasteFixture fx(&held);
  std::mutex seen_mutex;
  std::vector<std::optional<std::string>> seen;  // the clipboard's text at each Ctrl+V
  fx.platform.key_injector.on_send([&](const std::vector<KeyInput>&) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(clipboard.contents().text);
  });
  // A give-back due between the first paste's write and its Ctrl+V, of a snapshot the clipboard
  // has moved on from (so it writes nothing): the worker is held while it reads the sequence.
  clipboard.copy_from_other_app(kUsersRichClipboard);
  ClipboardSnapshot stale = rich_clipboard::read_clipboard_snapshot(clipboard);
  stale.held_at_sequence = clipboard.sequence_number() + 100;
  fx.worker->restore_clipboard_later(stale);  // due at 40 ms
  fx.advance_and_settle(30ms);
  ASSERT_TRUE(fx.worker->paste_plain_text("first"));  // Ctrl+V due at 45 ms
  held.arm();
  fx.clock.advance(10ms);
  ASSERT_TRUE(held.wait_until_held());

  // The second write is handed over while the worker is held, and reached only once the first
  // Ctrl+V is due: the Ctrl+V still goes out first.
  auto second =
      std::async(std::launch::async, [&] { return fx.worker->paste_plain_text("second"); });
  ASSERT_TRUE(wait_until([&] { return fx.dev_log().size() == 3; }, kPasteWorkerDeadline));
  std::this_thread::sleep_for(50ms);  // from its announcement to the hand-over
  fx.clock.advance(5ms);
  held.release();
  ASSERT_EQ(second.wait_for(kPasteWorkerDeadline), std::future_status::ready);
  ASSERT_TRUE(second.get());
  fx.settle();
  fx.advance_and_settle(15ms);

  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"first", "second"}));
}

TEST(PasteWorker, RestoresTheSnapshotTheCallerSavedRatherThanTheClipboardNow) {
  PasteFixture fx;
  const ClipboardSnapshot saved = rich_clipboard::read_clipboard_snapshot(fx.platform.clipboard);
  fx.platform.clipboard.copy_from_other_app({.text = "the copied selection"});

  ASSERT_TRUE(fx.worker->paste_plain_text("edited selection", saved));
  fx.settle();
  fx.advance_and_settle(15ms);
  fx.advance_and_settle(500ms);
  EXPECT_EQ(fx.platform.clipboard.contents(), kUsersRichClipboard);
}

TEST(PasteWorker, GivesASavedClipboardBack40MsLaterWithoutPasting) {
  PasteFixture fx;
  const ClipboardSnapshot saved = rich_clipboard::read_clipboard_snapshot(fx.platform.clipboard);
  fx.platform.clipboard.copy_from_other_app({.text = "sentinel"});

  fx.worker->restore_clipboard_later(saved);
  ASSERT_TRUE(fx.clock.wait_for_sleepers(1));
  fx.clock.advance(39ms);
  EXPECT_TRUE(fx.platform.clipboard.restores().empty());
  fx.clock.advance(1ms);
  ASSERT_TRUE(
      wait_until([&] { return !fx.platform.clipboard.restores().empty(); }, kPasteWorkerDeadline));
  EXPECT_EQ(fx.platform.clipboard.contents(), kUsersRichClipboard);
  EXPECT_EQ(fx.keystrokes(), 0u);
}

}  // namespace
}  // namespace sondrel::dictation

namespace sondrel::dictation {
namespace {

// A snapshot held by a selection capture belongs to the user only while the clipboard still
// holds the captured selection: once the user copied something else, that is theirs.
TEST(PasteWorker, ACaptureSnapshotIsGivenBackOnlyWhileTheClipboardIsUnchanged) {
  for (const bool user_copies : {false, true}) {
    SCOPED_TRACE(user_copies ? "the user copied during the command" : "the clipboard unchanged");
    for (const bool paste : {true, false}) {
      SCOPED_TRACE(paste ? "the command pastes" : "the command answers without a paste");
      PasteFixture fx;
      ClipboardSnapshot saved = rich_clipboard::read_clipboard_snapshot(fx.platform.clipboard);
      fx.platform.clipboard.copy_from_other_app({.text = "the copied selection"});
      saved.held_at_sequence = fx.platform.clipboard.sequence_number();
      const ClipboardContents copied_meanwhile{.text = "copied meanwhile"};
      if (user_copies) fx.platform.clipboard.copy_from_other_app(copied_meanwhile);

      if (paste) {
        ASSERT_TRUE(fx.worker->paste_plain_text("edited selection", saved));
        fx.settle();
        fx.advance_and_settle(15ms);
        fx.advance_and_settle(500ms);
        EXPECT_EQ(fx.platform.clipboard.restores().size(), 1u) << "the paste gives one back";
      } else {
        fx.worker->restore_clipboard_later(saved);
        fx.settle();
        fx.advance_and_settle(40ms);
      }

      if (user_copies) {
        EXPECT_EQ(fx.platform.clipboard.contents(), copied_meanwhile);
        EXPECT_TRUE(fx.platform.clipboard.foreign_formats().empty());
      } else {
        EXPECT_EQ(fx.platform.clipboard.contents(), kUsersRichClipboard);
        EXPECT_EQ(fx.platform.clipboard.foreign_formats(), kUsersImage);
      }
    }
  }
}

}  // namespace
}  // namespace sondrel::dictation
