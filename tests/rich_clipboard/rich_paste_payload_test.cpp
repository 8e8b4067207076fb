#include "rich_clipboard/rich_paste_payload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/markdown_document.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "rich_text/cf_html.hpp"
#include "rich_text/markdown_html.hpp"
#include "rich_text/markdown_plain.hpp"
#include "rich_text/markdown_rtf.hpp"

namespace sondrel::rich_clipboard {
namespace {

using platform::ClipboardContents;
using platform::fake::FakeClipboard;

const markdown::MarkdownDocument kList = markdown::parse_markdown("- first\n- **second**");

TEST(BuildRichPastePayload, ChoosesRichOrPlainByPayloadAndTarget) {
  struct Case {
    std::string name;
    RichPastePayload payload;
    std::string app;
    ClipboardContents expected;
  };
  auto rich = [](std::string plain, std::string_view app) {
    return ClipboardContents{
        .text = std::move(plain),
        .html = rich_text::build_cf_html(rich_text::render_markdown_html(kList)),
        .rtf = rich_text::render_markdown_rtf(kList, app)};
  };
  const std::string rendered = rich_text::render_markdown_plain(kList, "Slack");
  ASSERT_NE(rendered.find("\u2022"), std::string::npos);

  for (const Case& c : std::vector<Case>{
           {"blank plain is replaced by the blocks' rendering",
            {" \n\t", kList},
            "Slack",
            rich(rendered, "Slack")},
           {"non-blank plain goes in unchanged beside the rich forms",
            {"  my words  ", kList},
            "Unknown App",
            rich("  my words  ", "Unknown App")},
           {"no blocks and no text still writes an empty text",
            {"", std::nullopt},
            "Slack",
            {.text = ""}},
           {"an empty block list is plain only",
            {"text", markdown::MarkdownDocument{}},
            "Slack",
            {.text = "text"}},
           {"an editor gets plain text with its bullets",
            {"\u2022 a\n\u2022 b", kList},
            "Visual Studio Code",
            {.text = "\u2022 a\n\u2022 b"}},
           {"a terminal gets plain text with hyphens",
            {"\u2022 a\n\u2022 b \u2022", kList},
            "Terminal",
            {.text = "- a\n- b -"}},
           {"a terminal's rendering of blocks",
            {"", kList},
            "iTerm2",
            {.text = rich_text::render_markdown_plain(kList, "iTerm2")}},
       }) {
    FakeClipboard clipboard;
    ASSERT_TRUE(build_rich_paste_payload(clipboard, c.payload, c.app)) << c.name;
    EXPECT_EQ(clipboard.contents(), c.expected) << c.name;
  }
}

TEST(BuildRichPastePayload, ReturnsTheClipboardError) {
  FakeClipboard clipboard;
  clipboard.set_busy("Clipboard remained busy: held by another application");
  auto written = build_rich_paste_payload(clipboard, {"text", kList}, "Slack");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Clipboard remained busy: held by another application");
}

TEST(HasRichBlocks, OnlyANonEmptyBlockList) {
  EXPECT_TRUE(has_rich_blocks({"", kList}));
  EXPECT_FALSE(has_rich_blocks({"x", markdown::MarkdownDocument{}}));
  EXPECT_FALSE(has_rich_blocks({"x", std::nullopt}));
}

}  // namespace
}  // namespace sondrel::rich_clipboard
