#include "platform/linux/x11_clipboard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "dictation/paste_worker.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform_linux/x11_test_clients.hpp"
#include "rich_clipboard/clipboard_access.hpp"
#include "rich_text/cf_html.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/forwarding_clipboard.hpp"
#include "support/subprocess.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using testing::TestRequestor;
using testing::TestSelectionOwner;

constexpr auto kX11ClipboardDeadline = 10s;  // against hangs only

// Larger than one request, so it travels incrementally both ways.
std::string image_bytes() {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  std::mt19937 random(7);
  while (bytes.size() < 700 * 1024) bytes.push_back(static_cast<char>(random()));
  return bytes;
}

const std::vector<TestSelectionOwner::Target> kUsersClipboard = {
    {"UTF8_STRING", "user text \xC3\xA9"},
    {"text/html", "<i>user</i>"},
    {"text/rtf", "{\\rtf1 user}"},
    {"image/png", image_bytes()},
};

// Counts the restores that reach the clipboard.
class CountingClipboard : public sondrel::testing::ForwardingClipboard {
 public:
  using ForwardingClipboard::ForwardingClipboard;
  Result<void> restore_all(const SavedClipboard& saved) override {
    ++restores;
    return inner().restore_all(saved);
  }
  std::atomic<int> restores{0};
};

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs an X display (run under scripts/with-test-desktop)";
    }
    selection = testing::test_selection_name(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    open_clipboard(kPatientAnswerTimeout);
  }

  // Owners that answer get a generous time, so a loaded machine does not make them busy; the
  // tests of a busy clipboard reopen it with the real time-out.
  static constexpr std::chrono::milliseconds kPatientAnswerTimeout = 5s;
  void open_clipboard(std::chrono::milliseconds answer_timeout) {
    clipboard.reset();
    auto opened = X11Clipboard::open({.selection = selection, .answer_timeout = answer_timeout});
    ASSERT_TRUE(opened) << opened.error().message;
    clipboard = std::move(*opened);
  }

  std::string selection;
  std::unique_ptr<X11Clipboard> clipboard;
};

TEST_F(X11ClipboardTest, AClientGetsWrittenContentInPlainAndRichForm) {
  const std::string fragment = "<p><b>Rich</b> \xC3\xBC</p>";
  ASSERT_TRUE(rich_clipboard::write_rich_clipboard(*clipboard, "Plain \xC3\xBC", fragment,
                                                   "{\\rtf1 Rich}"));
  TestRequestor client(selection);

  const std::vector<std::string> targets = client.targets();
  for (const char* expected : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8",
                               "text/html", "text/rtf"}) {
    EXPECT_NE(std::find(targets.begin(), targets.end(), expected), targets.end()) << expected;
  }
  struct Case {
    std::string target;
    std::string bytes;
  };
  for (const Case& c : std::vector<Case>{{"UTF8_STRING", "Plain \xC3\xBC"},
                                         {"text/plain;charset=utf-8", "Plain \xC3\xBC"},
                                         {"text/html", fragment},
                                         {"text/rtf", "{\\rtf1 Rich}"}}) {
    auto got = client.request(c.target);
    ASSERT_TRUE(got) << c.target;
    EXPECT_EQ(got->type, c.target);
    EXPECT_EQ(got->bytes, c.bytes) << c.target;
  }
  EXPECT_FALSE(client.request("image/png")) << "a target not offered is refused";

  auto own = clipboard->read();
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, (ClipboardContents{.text = "Plain \xC3\xBC",
                                     .html = rich_text::build_cf_html(fragment),
                                     .rtf = "{\\rtf1 Rich}"}));
}

TEST_F(X11ClipboardTest, ReadsAndSavesAnotherOwnersFormats) {
  TestSelectionOwner other(selection, kUsersClipboard);
  ASSERT_TRUE(other.took_selection());

  auto contents = clipboard->read();
  ASSERT_TRUE(contents) << contents.error().message;
  EXPECT_EQ(*contents, (ClipboardContents{.text = "user text \xC3\xA9",
                                          .html = rich_text::build_cf_html("<i>user</i>"),
                                          .rtf = "{\\rtf1 user}"}));

  auto saved = clipboard->save_all(rich_clipboard::kSnapshotByteLimit);
  ASSERT_TRUE(saved) << saved.error().message;
  std::vector<std::string> names;
  for (const ClipboardFormatData& format : saved->formats) names.push_back(format.format);
  EXPECT_EQ(names, (std::vector<std::string>{"UTF8_STRING", "text/html", "text/rtf", "image/png"}))
      << "no TARGETS; the text formats first";
  EXPECT_EQ(saved->formats.back().bytes, kUsersClipboard.back().bytes);

  auto limited = clipboard->save_all(1024);
  ASSERT_TRUE(limited);
  std::vector<std::string> limited_names;
  for (const ClipboardFormatData& format : limited->formats) limited_names.push_back(format.format);
  EXPECT_EQ(limited_names, (std::vector<std::string>{"UTF8_STRING", "text/html", "text/rtf"}))
      << "the image does not fit";
}

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersIsBusyAndKeepsTheSelection) {
  open_clipboard(X11Clipboard::kAnswerTimeout);
  TestSelectionOwner hung(selection, kUsersClipboard, /*answers=*/false);
  ASSERT_TRUE(hung.took_selection());

  auto contents = clipboard->read();
  ASSERT_FALSE(contents);
  EXPECT_EQ(contents.error().message,
            "Clipboard remained busy: the clipboard owner did not answer within 200 ms");
  EXPECT_FALSE(clipboard->save_all(rich_clipboard::kSnapshotByteLimit));
  EXPECT_EQ(TestRequestor(selection).owner(), hung.window());
}

TEST_F(X11ClipboardTest, TheSequenceNumberFollowsOtherClientsAndOwnWrites) {
  const uint32_t start = clipboard->sequence_number();
  ASSERT_TRUE(clipboard->write({.text = "mine"}));
  const uint32_t after_write = clipboard->sequence_number();
  EXPECT_NE(after_write, start);
  ASSERT_TRUE(clipboard->read());
  EXPECT_EQ(clipboard->sequence_number(), after_write) << "reading changes nothing";

  TestSelectionOwner other(selection, {{"UTF8_STRING", "theirs"}});
  ASSERT_TRUE(sondrel::testing::wait_until(
      [&] { return clipboard->sequence_number() != after_write; }, kX11ClipboardDeadline));
  const uint32_t after_other = clipboard->sequence_number();

  ASSERT_TRUE(clipboard->write({}));
  EXPECT_EQ(TestRequestor(selection).owner(), static_cast<Window>(None)) << "emptied";
  EXPECT_NE(clipboard->sequence_number(), after_other);
}

// The paste path end to end on the X server: the keystroke is the fake's, the clipboard real.
class X11PasteTest : public X11ClipboardTest {
 protected:
  void SetUp() override {
    X11ClipboardTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    shell::fake::FakeShellBuilder builder;
    shell = std::move(*builder.build({}));
    start_worker();
  }
  void TearDown() override { worker.reset(); }

  void start_worker() {
    worker.reset();
    counting = std::make_unique<CountingClipboard>(*clipboard);
    worker = std::make_unique<dictation::PasteWorker>(dictation::PasteServices{
        .clipboard = counting.get(),
        .key_injector = &platform.key_injector,
        .foreground_window = &platform.foreground_window,
        .shell = shell.get(),
        .clock = &clock,
        .mark_dictation_stage = {},
    });
  }

  // Returns once the worker has done everything that is due: a give-back of nothing, due later,
  // keeps it asleep on the clock rather than idle, so its sleep shows it is done.
  void settle() {
    worker->restore_clipboard_later(rich_clipboard::ClipboardSnapshot{});
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }

  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    settle();
  }

  // Waits until the client's paste gives `text`.
  bool pastes(TestRequestor& client, const std::string& text) {
    return sondrel::testing::wait_until(
        [&] {
          auto got = client.request("UTF8_STRING");
          return got && got->bytes == text;
        },
        kX11ClipboardDeadline);
  }

  fake::FakePlatform platform;
  ManualClock clock;
  std::unique_ptr<shell::Shell> shell;
  std::unique_ptr<CountingClipboard> counting;
  std::unique_ptr<dictation::PasteWorker> worker;
};

TEST_F(X11PasteTest, TheClientPastesTheTextAndThenGetsItsClipboardBack) {
  auto other = std::make_unique<TestSelectionOwner>(selection, kUsersClipboard);
  ASSERT_TRUE(other->took_selection());
  TestRequestor client(selection);

  ASSERT_TRUE(
      worker->paste_rich_payload({"", markdown::parse_markdown("**bold** words")}, "Slack"));
  settle();
  advance(15ms);
  EXPECT_EQ(platform.key_injector.batches().size(), 1u);
  EXPECT_EQ(client.request("UTF8_STRING")->bytes, "bold words");
  auto html = client.request("text/html");
  ASSERT_TRUE(html);
  EXPECT_NE(html->bytes.find("<strong"), std::string::npos) << html->bytes;
  EXPECT_EQ(html->bytes.find("StartFragment:"), std::string::npos) << "no offsets header";
  auto rtf = client.request("text/rtf");
  ASSERT_TRUE(rtf);
  EXPECT_EQ(rtf->bytes.rfind("{\\rtf1", 0), 0u);

  other.reset();  // the application that copied may be gone by now; its formats were saved
  advance(500ms);
  ASSERT_TRUE(pastes(client, "user text \xC3\xA9"));
  for (const TestSelectionOwner::Target& target : kUsersClipboard) {
    auto got = client.request(target.name);
    ASSERT_TRUE(got) << target.name;
    EXPECT_EQ(got->bytes, target.bytes) << target.name;
  }
  EXPECT_EQ(counting->restores, 1);
}

TEST_F(X11PasteTest, ABusyClipboardIsNotWrittenBack) {
  worker.reset();
  open_clipboard(X11Clipboard::kAnswerTimeout);
  start_worker();
  TestSelectionOwner hung(selection, kUsersClipboard, /*answers=*/false);
  ASSERT_TRUE(hung.took_selection());
  TestRequestor client(selection);

  ASSERT_TRUE(worker->paste_plain_text("dictated"));
  settle();
  advance(15ms);
  advance(1s);
  EXPECT_EQ(platform.key_injector.batches().size(), 1u);
  EXPECT_EQ(counting->restores, 0);
  EXPECT_EQ(client.request("UTF8_STRING")->bytes, "dictated") << "left with the pasted text";
}

TEST_F(X11PasteTest, TwoQuickPastesGiveTheOriginalBackOnce) {
  TestSelectionOwner other(selection, kUsersClipboard);
  ASSERT_TRUE(other.took_selection());
  TestRequestor client(selection);

  ASSERT_TRUE(worker->paste_plain_text("first"));
  settle();
  advance(15ms);
  advance(100ms);
  ASSERT_TRUE(worker->paste_plain_text("second"));
  settle();
  advance(15ms);
  advance(400ms);  // past the first paste's restore
  EXPECT_EQ(platform.key_injector.batches().size(), 2u);
  EXPECT_EQ(client.request("UTF8_STRING")->bytes, "second");
  EXPECT_EQ(counting->restores, 0);

  advance(100ms);
  ASSERT_TRUE(pastes(client, "user text \xC3\xA9"));
  EXPECT_EQ(client.request("image/png")->bytes, kUsersClipboard.back().bytes);
  EXPECT_EQ(counting->restores, 1);
}

TEST_F(X11PasteTest, ACopyByAnotherApplicationBeforeTheRestoreStays) {
  TestSelectionOwner original(selection, kUsersClipboard);
  TestRequestor client(selection);
  ASSERT_TRUE(worker->paste_plain_text("dictated"));
  settle();
  advance(15ms);

  const uint32_t pasted = counting->sequence_number();
  TestSelectionOwner later(selection, {{"UTF8_STRING", "copied later"}});
  ASSERT_TRUE(later.took_selection());
  ASSERT_TRUE(pastes(client, "copied later"));
  // The X server reports the change on the clipboard's own connection a moment later.
  ASSERT_TRUE(sondrel::testing::wait_until([&] { return counting->sequence_number() != pasted; },
                                           kX11ClipboardDeadline));
  advance(1s);
  EXPECT_EQ(counting->restores, 0);
  EXPECT_EQ(client.request("UTF8_STRING")->bytes, "copied later");
}

}  // namespace
}  // namespace sondrel::platform::linux_desktop
