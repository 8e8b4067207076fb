#include "rich_text/cf_html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondrel::rich_text {
namespace {

TEST(BuildCfHtml, OffsetsCountBytes) {
  struct Case {
    std::string fragment;
    std::size_t end_html;
    std::size_t end_fragment;
  };
  for (const auto& [fragment, end_html, end_fragment] : std::vector<Case>{
           {"", 169, 137}, {"<b>\u00e9</b>", 178, 146},  // 9 bytes, 8 characters
       }) {
    std::string doc = build_cf_html(fragment);
    EXPECT_EQ(doc.substr(0, 105), "Version:1.0\r\nStartHTML:0000000105\r\nEndHTML:" +
                                      std::to_string(10000000000 + end_html).substr(1) +
                                      "\r\nStartFragment:0000000137\r\nEndFragment:" +
                                      std::to_string(10000000000 + end_fragment).substr(1) +
                                      "\r\n");
    EXPECT_EQ(doc.substr(105),
              "<html><body><!--StartFragment-->" + fragment + "<!--EndFragment--></body></html>");
    EXPECT_EQ(doc.size(), end_html);

    auto offsets = read_cf_html_offsets(doc);
    ASSERT_TRUE(offsets.has_value()) << offsets.error().message;
    EXPECT_EQ(offsets->start_html, 105u);
    EXPECT_EQ(offsets->end_html, end_html);
    EXPECT_EQ(offsets->start_fragment, 137u);
    EXPECT_EQ(offsets->end_fragment, end_fragment);
    EXPECT_EQ(read_cf_html_fragment(doc), fragment);
  }
}

TEST(ReadCfHtml, RefusesMalformedHeaders) {
  std::string good = build_cf_html("<p>x</p>");
  auto with = [&](std::string_view from, std::string_view to) {
    std::string doc = good;
    doc.replace(doc.find(from), from.size(), to);
    return doc;
  };
  for (const std::string& doc : std::vector<std::string>{
           "",
           "<html><body>x</body></html>",
           with("Version:1.0", "Version:0.9"),
           with("StartHTML:0000000105", "StartHTML:000000105 "),
           with("StartHTML:0000000105", "StartHTML:0000000106"),
           with("EndHTML:0000000177", "EndHTML:0000000999"),
           with("StartFragment:0000000137", "StartFragment:0000000x37"),
           with("EndFragment:0000000145", "EndFragment:0000000136"),
           with("EndFragment:0000000145\r\n", "EndFragment:0000000145\n\n"),
           good.substr(0, 60),
       }) {
    auto read = read_cf_html_fragment(doc);
    EXPECT_FALSE(read.has_value()) << doc;
    if (!read) {
      EXPECT_FALSE(read.error().message.empty());
    }
  }
}

}  // namespace
}  // namespace sondrel::rich_text
