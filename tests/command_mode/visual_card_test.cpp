#include "command_mode/visual_card.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"

namespace sondrel::command_mode::visual_card_test {
namespace {

// The list read from the value a reply's text parses to, written back as the event's text;
// none when the list fails.
std::optional<std::string> round_trip(const std::string& cards_text) {
  Result<std::vector<VisualCard>> cards = read_visual_cards(nlohmann::json::parse(cards_text));
  if (!cards) return std::nullopt;
  return write_json_text(write_visual_cards(*cards));
}

struct Case {
  std::string in;                  // one card
  std::optional<std::string> out;  // its written text; none: the card (and its list) fails
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::optional<std::string> got = round_trip("[" + c.in + "]");
    std::optional<std::string> want;
    if (c.out) want = "[" + *c.out + "]";
    EXPECT_EQ(got, want) << c.in;
    // The same card after a valid notice: the whole list stands or falls with it.
    std::optional<std::string> after =
        round_trip(R"([{"type":"notice","title":"a","body":"b"},)" + c.in + "]");
    EXPECT_EQ(after.has_value(), c.out.has_value()) << c.in;
  }
}

TEST(VisualCards, ListsAreArraysAndFailAsAWhole) {
  EXPECT_EQ(round_trip("[]"), "[]");
  for (std::string text : {"null", "{}", R"({"type":"speed_test"})", R"("cards")", "1", "true",
                           R"([{"type":"notice","title":"a","body":"b"},{"type":"chart"}])"}) {
    EXPECT_EQ(round_trip(text), std::nullopt) << text;
  }
  EXPECT_EQ(round_trip(R"([{"type":"speed_test"},["notice","T","B"],{"type":"speed_test"}])"),
            R"([{"type":"speed_test"},{"body":"B","severity":"info","title":"T","type":"notice"},)"
            R"({"type":"speed_test"}])");
}

TEST(VisualCards, TagsAndForms) {
  check({
      {R"({"type":"speed_test","foo":1})", R"({"type":"speed_test"})"},
      {R"({"foo":{"type":"x"},"type":"speed_test"})", R"({"type":"speed_test"})"},
      {R"(["speed_test"])", R"({"type":"speed_test"})"},
      {R"(["speed_test",1])", std::nullopt},
      {"[]", std::nullopt},
      {R"([5])", std::nullopt},
      {R"({"type":"Notice","title":"T","body":"B"})", std::nullopt},
      {R"({"type":"chart"})", std::nullopt},
      {R"({"type":5})", std::nullopt},
      {R"({"type":null})", std::nullopt},
      {R"({"title":"T","body":"B"})", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"7", std::nullopt},
      {R"("notice")", std::nullopt},
  });
}

TEST(VisualCards, Notices) {
  const std::string info = R"({"body":"B","severity":"info","title":"T","type":"notice"})";
  check({
      {R"({"title":"T","body":"B","type":"notice"})", info},
      {R"({"type":"notice","title":"T","body":"B","severity":"warning"})",
       R"({"body":"B","severity":"warning","title":"T","type":"notice"})"},
      {R"({"type":"notice","title":"T","body":"B","severity":null})", std::nullopt},
      {R"({"type":"notice","title":"T","body":null})", std::nullopt},
      {R"({"type":"notice","title":"T"})", std::nullopt},
      {R"({"type":"notice","title":1,"body":"B"})", std::nullopt},
      {R"(["notice","T","B"])", info},
      {R"(["notice","T","B","error"])",
       R"({"body":"B","severity":"error","title":"T","type":"notice"})"},
      {R"(["notice","T"])", std::nullopt},
      {R"(["notice","T","B","error","x"])", std::nullopt},
      // A key given twice reaches the reader as a value: the last one counts.
      {R"({"type":"notice","title":"A","title":"T","body":"B"})", info},
  });
}

std::string chart(const std::string& more) {
  return R"({"type":"finance_chart","symbol":"AAPL","asset_class":"stock","provider":"yfinance",)"
         R"("range_label":"1D")" +
         more + "}";
}

std::string written_chart(const std::string& before_asset_class, const std::string& series) {
  return "{" + before_asset_class + R"("asset_class":"stock",)" +
         R"("provider":"yfinance","range_label":"1D","series":)" + series +
         R"(,"symbol":"AAPL","type":"finance_chart"})";
}

TEST(VisualCards, FinanceCharts) {
  check({
      {chart(""), std::nullopt},
      {chart(R"(,"series":null)"), std::nullopt},
      {chart(R"(,"series":[])"), written_chart("", "[]")},
      {chart(R"(,"series":[],"display_name":null,"currency":null,"logo_url":null)"),
       written_chart("", "[]")},
      {chart(R"(,"series":[],"as_of_unix":60)"), written_chart(R"("as_of_unix":60,)", "[]")},
      {chart(R"(,"series":[],"as_of_unix":-1)"), written_chart(R"("as_of_unix":-1,)", "[]")},
      {chart(R"(,"series":[],"as_of_unix":60.0)"), std::nullopt},
      {chart(R"(,"series":[],"as_of_unix":1e9)"), std::nullopt},
      {chart(R"(,"series":[],"as_of_unix":9223372036854775808)"), std::nullopt},
      {chart(R"(,"series":[],"as_of_unix":-9223372036854775808)"),
       written_chart(R"("as_of_unix":-9223372036854775808,)", "[]")},
      {chart(R"(,"series":[],"last_price":101)"),
       R"({"asset_class":"stock","last_price":101.0,"provider":"yfinance","range_label":"1D",)"
       R"("series":[],"symbol":"AAPL","type":"finance_chart"})"},
      {chart(R"(,"series":[],"last_price":"101")"), std::nullopt},
      {chart(R"(,"series":[{"t":60,"c":1.5,"v":10}])"), written_chart("", R"([{"c":1.5,"t":60}])")},
      {chart(R"(,"series":[[60,2]])"), written_chart("", R"([{"c":2.0,"t":60}])")},
      {chart(R"(,"series":[{"t":1.5,"c":2}])"), std::nullopt},
      {chart(R"(,"series":[{"t":60}])"), std::nullopt},
      {chart(R"(,"series":[[60]])"), std::nullopt},
      {chart(R"(,"series":[[60,1,2]])"), std::nullopt},
      {chart(R"(,"series":[{"t":60,"c":1},null])"), std::nullopt},
      {chart(R"(,"series":[],"symbol":null)"), std::nullopt},
      {R"(["finance_chart","AAPL",null,"stock","yfinance","1D",null,null,null,null,null,null,)"
       R"(null,[]])",
       written_chart("", "[]")},
      {R"(["finance_chart","AAPL",null,"stock","yfinance","1D",null,null,null,null,null,null,)"
       R"(null])",
       std::nullopt},
      {R"(["finance_chart","AAPL",null,"stock","yfinance","1D",null,null,null,null,null,null,)"
       R"(null,[],null])",
       std::nullopt},
  });
}

TEST(VisualCards, WrittenTextsListTheirKeysSorted) {
  FinanceChart full{"BTC-USD",
                    "Bitcoin",
                    "crypto",
                    "binance",
                    "1W",
                    "USD",
                    64000.5,
                    -1.25,
                    1700000000,
                    "https://logo",
                    "open",
                    "24/7",
                    {{1700000000, 101}, {1700000060, 64000.5}}};
  EXPECT_EQ(write_json_text(write_visual_card(full)),
            R"({"as_of_unix":1700000000,"asset_class":"crypto","currency":"USD",)"
            R"("display_name":"Bitcoin","last_price":64000.5,"logo_url":"https://logo",)"
            R"("market_status":"open","pct_change":-1.25,"provider":"binance","range_label":"1W",)"
            R"("series":[{"c":101.0,"t":1700000000},{"c":64000.5,"t":1700000060}],)"
            R"("session_hint":"24/7","symbol":"BTC-USD","type":"finance_chart"})");
  EXPECT_EQ(write_json_text(write_visual_card(Notice{"T", "B", "warning"})),
            R"({"body":"B","severity":"warning","title":"T","type":"notice"})");
  EXPECT_EQ(write_json_text(write_visual_card(SpeedTest{})), R"({"type":"speed_test"})");
  EXPECT_EQ(write_json_text(write_visual_cards({})), "[]");
  // A float that is not finite never comes from a reader, and is written null.
  FinanceChart odd;
  odd.last_price = std::numeric_limits<double>::infinity();
  EXPECT_NE(write_json_text(write_visual_card(odd)).find(R"("last_price":null)"),
            std::string::npos);
}

}  // namespace
}  // namespace sondrel::command_mode::visual_card_test
