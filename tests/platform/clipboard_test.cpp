#include <gtest/gtest.h>

#include <string>

#include "platform/fake/fake_clipboard.hpp"

namespace sondrel::platform::fake {
namespace {

using namespace std::string_literals;

TEST(FakeClipboard, SequenceNumberMovesOnEveryChangeAndOnlyThen) {
  FakeClipboard clipboard;
  uint32_t last = clipboard.sequence_number();
  auto moved = [&] {
    const uint32_t now = clipboard.sequence_number();
    const bool changed = now != last;
    last = now;
    return changed;
  };

  ASSERT_TRUE(clipboard.write({.text = "one"}));
  EXPECT_TRUE(moved()) << "a write";
  ASSERT_TRUE(clipboard.read());
  EXPECT_FALSE(moved()) << "a read";
  clipboard.copy_from_other_app({.text = "copied"});
  EXPECT_TRUE(moved()) << "another application's copy";
  ASSERT_TRUE(clipboard.write({}));
  EXPECT_TRUE(moved()) << "emptying";

  clipboard.set_busy("Clipboard remained busy: Access is denied. (0x80070005)");
  auto refused = clipboard.write({.text = "two"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Clipboard remained busy: Access is denied. (0x80070005)");
  EXPECT_FALSE(clipboard.read());
  EXPECT_FALSE(moved()) << "a busy clipboard was never opened";
  EXPECT_EQ(clipboard.contents(), ClipboardContents{});

  clipboard.set_busy(std::nullopt);
  clipboard.fail_format(ClipboardFormat::kRtf, "SetClipboardData failed");
  EXPECT_FALSE(clipboard.write({.text = "t", .html = "h", .rtf = "r"}));
  EXPECT_TRUE(moved()) << "a write that failed half-way still emptied the clipboard";
}

TEST(FakeClipboard, SnapshotWrittenBackRestoresTheThreeFormatsAndDropsOthers) {
  FakeClipboard clipboard;
  const ClipboardContents users = {
      .text = "user text", .html = "Version:1.0\r\n<b>x</b>\0\0"s, .rtf = "{\\rtf1 x}"};
  clipboard.copy_from_other_app(users, /*foreign_format=*/true);

  auto snapshot = clipboard.read();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(*snapshot, users) << "payloads come back as stored, NUL bytes included";
  ASSERT_TRUE(clipboard.write({.text = "pasted"}));
  EXPECT_EQ(clipboard.contents(), ClipboardContents{.text = "pasted"});
  EXPECT_FALSE(clipboard.holds_foreign_format());

  ASSERT_TRUE(clipboard.write(*snapshot));
  EXPECT_EQ(clipboard.contents(), users);
  EXPECT_FALSE(clipboard.holds_foreign_format()) << "only the three formats survive a restore";

  ASSERT_TRUE(clipboard.write(ClipboardContents{}));
  EXPECT_EQ(clipboard.contents(), ClipboardContents{}) << "an empty snapshot empties";
}

TEST(FakeClipboard, AFailingFormatStopsTheWriteAndKeepsWhatCameBefore) {
  struct Case {
    ClipboardFormat failing;
    ClipboardContents left;
  };
  const ClipboardContents rich = {.text = "t", .html = "h", .rtf = "r"};
  for (const Case& c : std::vector<Case>{
           {ClipboardFormat::kText, {}},
           {ClipboardFormat::kHtml, {.text = "t"}},
           {ClipboardFormat::kRtf, {.text = "t", .html = "h"}},
       }) {
    FakeClipboard clipboard;
    clipboard.copy_from_other_app({.text = "old"});
    clipboard.fail_format(c.failing, "SetClipboardData failed: Not enough memory");

    auto written = clipboard.write(rich);

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "SetClipboardData failed: Not enough memory");
    EXPECT_EQ(clipboard.contents(), c.left) << static_cast<int>(c.failing);
  }

  FakeClipboard clipboard;
  clipboard.fail_format(ClipboardFormat::kHtml, "never reached");
  EXPECT_TRUE(clipboard.write({.text = "plain"})) << "a format not written cannot fail";
}

TEST(FakeClipboard, SaveAllKeepsEveryFormatWithinTheLimitAndRestoreAllPutsThemBack) {
  FakeClipboard clipboard;
  const std::vector<ClipboardFormatData> foreign = {
      {.format = "image/png", .type = "", .bytes = std::string(100, 'p')},
      {.format = "text/uri-list", .type = "", .bytes = "file:///a"}};
  clipboard.copy_from_other_app({.text = "0123456789", .rtf = "{\\rtf1}"}, foreign);

  auto everything = clipboard.save_all(1000);
  ASSERT_TRUE(everything);
  ASSERT_TRUE(clipboard.write({.text = "pasted"}));
  ASSERT_TRUE(clipboard.restore_all(*everything));
  EXPECT_EQ(clipboard.contents(), (ClipboardContents{.text = "0123456789", .rtf = "{\\rtf1}"}));
  EXPECT_EQ(clipboard.foreign_formats(), foreign);

  auto limited = clipboard.save_all(30);
  ASSERT_TRUE(limited);
  std::vector<std::string> kept;
  for (const auto& format : limited->formats) kept.push_back(format.format);
  EXPECT_EQ(kept, (std::vector<std::string>{std::string(kFakeTextFormat),
                                            std::string(kFakeRtfFormat), "text/uri-list"}))
      << "the image does not fit; the smaller format after it does";

  clipboard.set_busy_for_next(2, "Clipboard remained busy: held");
  EXPECT_FALSE(clipboard.save_all(1000));
  EXPECT_FALSE(clipboard.restore_all(*everything));
  EXPECT_TRUE(clipboard.save_all(1000)) << "busy for two operations only";
}

}  // namespace
}  // namespace sondrel::platform::fake
