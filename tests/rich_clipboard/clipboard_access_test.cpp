#include "rich_clipboard/clipboard_access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_clipboard.hpp"
#include "rich_text/cf_html.hpp"

namespace sondrel::rich_clipboard {
namespace {

using namespace std::string_literals;
using platform::ClipboardContents;
using platform::ClipboardFormatData;
using platform::fake::FakeClipboard;

TEST(ReadClipboardWords, StopsBeforeTheFirstZeroUnitAndIgnoresAnOddByte) {
  struct Case {
    std::string bytes;
    std::vector<uint16_t> words;
  };
  for (const Case& c : std::vector<Case>{
           {""s, {}},
           {"A"s, {}},
           {"\0\0A\0"s, {}},
           {"A\0\0\0B\0"s, {'A'}},
           {"A\0B\0"s, {'A', 'B'}},
           {"A\0B\0C"s, {'A', 'B'}},
           {"\x3d\xd8\x00\xde"s, {0xd83d, 0xde00}},
       }) {
    const auto* data = reinterpret_cast<const std::byte*>(c.bytes.data());
    EXPECT_EQ(read_clipboard_words({data, c.bytes.size()}), c.words) << c.bytes.size();
  }
}

TEST(ClipboardSnapshot, KeepsEveryFormatAndGivesThemBack) {
  FakeClipboard clipboard;
  const ClipboardContents users = {
      .text = "user text", .html = "Version:1.0\r\n<b>x</b>"s, .rtf = "{\\rtf1 x}"};
  const std::vector<ClipboardFormatData> image = {
      {.format = "image/png", .type = "", .bytes = "\x89PNG\r\n\x1a\n pixels"s},
      {.format = "text/uri-list", .type = "", .bytes = "file:///home/user/a.txt\r\n"}};
  clipboard.copy_from_other_app(users, image);

  const ClipboardSnapshot snapshot = read_clipboard_snapshot(clipboard);
  ASSERT_TRUE(snapshot.taken());
  ASSERT_TRUE(write_clipboard_text(clipboard, "dictated"));
  EXPECT_EQ(clipboard.contents(), ClipboardContents{.text = "dictated"});
  EXPECT_FALSE(clipboard.holds_foreign_format());

  ASSERT_TRUE(write_clipboard_snapshot(clipboard, snapshot));
  EXPECT_EQ(clipboard.contents(), users);
  EXPECT_EQ(clipboard.foreign_formats(), image) << "images and file lists survive a paste";
}

TEST(ClipboardSnapshot, FormatsBeyondTheLimitAreLeftOutAndTheRestKept) {
  FakeClipboard clipboard;
  const std::string huge(kSnapshotByteLimit, 'x');
  clipboard.copy_from_other_app(
      {.text = "user text"},
      {{.format = "image/bmp", .bytes = huge}, {.format = "image/png", .bytes = "small image"}});

  const ClipboardSnapshot snapshot = read_clipboard_snapshot(clipboard);
  ASSERT_TRUE(snapshot.taken());
  std::vector<std::string> kept;
  for (const ClipboardFormatData& format : snapshot.saved->formats) kept.push_back(format.format);
  EXPECT_EQ(kept, (std::vector<std::string>{"CF_UNICODETEXT", "image/png"}));
}

TEST(ClipboardSnapshot, ABusyClipboardIsNotTakenAndNeverWrittenBack) {
  FakeClipboard clipboard;
  clipboard.copy_from_other_app({.text = "user text"});
  clipboard.set_busy_for_next(1, "Clipboard remained busy: held by another application");

  const ClipboardSnapshot snapshot = read_clipboard_snapshot(clipboard);
  EXPECT_FALSE(snapshot.taken());

  EXPECT_TRUE(write_clipboard_snapshot(clipboard, snapshot));
  EXPECT_TRUE(clipboard.restores().empty());
  EXPECT_EQ(clipboard.contents(), ClipboardContents{.text = "user text"});
}

TEST(ClipboardSnapshot, AnEmptyClipboardIsTakenAndGivenBackEmpty) {
  FakeClipboard clipboard;
  const ClipboardSnapshot snapshot = read_clipboard_snapshot(clipboard);
  ASSERT_TRUE(snapshot.taken());
  ASSERT_TRUE(write_clipboard_text(clipboard, "dictated"));

  ASSERT_TRUE(write_clipboard_snapshot(clipboard, snapshot));
  EXPECT_EQ(clipboard.contents(), ClipboardContents{});
}

TEST(WriteRichClipboard, WrapsTheFragmentAndWritesOnlyTheFormatsGiven) {
  FakeClipboard clipboard;
  ASSERT_TRUE(write_rich_clipboard(clipboard, "plain", "<p>rich</p>", "{\\rtf1 rich}"));
  const ClipboardContents written = clipboard.contents();
  EXPECT_EQ(written.text, "plain");
  ASSERT_TRUE(written.html);
  EXPECT_EQ(*written.html, rich_text::build_cf_html("<p>rich</p>"));
  EXPECT_EQ(written.rtf, "{\\rtf1 rich}");

  ASSERT_TRUE(write_rich_clipboard(clipboard, "plain only", std::nullopt, std::nullopt));
  EXPECT_EQ(clipboard.contents(), ClipboardContents{.text = "plain only"});
}

}  // namespace
}  // namespace sondrel::rich_clipboard
