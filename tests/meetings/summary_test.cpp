#include "meetings/summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meeting_samples.hpp"

namespace sondrel::meetings {
namespace {

using testing::check_reading;
using testing::ReadCase;

Summary titled(std::string title, std::string overview = "") {
  Summary s;
  s.title = std::move(title);
  s.overview = std::move(overview);
  return s;
}

TEST(SummaryReading, EveryKeyOptionalNoneNullable) {
  Summary with_refs;
  with_refs.highlights = {{"a", {0, UINT64_MAX}}};
  with_refs.created_at_ms = UINT64_MAX;
  Summary with_topic;
  with_topic.topics = {{"Budget", {"up", "down"}, {2}}};
  with_topic.decisions = {};
  const std::vector<ReadCase<Summary>> cases = {
      {R"({})", Summary{}},
      {R"({"title":"T","overview":"O"})", titled("T", "O")},
      {R"({"highlights":[{"text":"a","refs":[0,18446744073709551615]}],)"
       R"("createdAtMs":18446744073709551615})",
       with_refs},
      {R"({"topics":[["Budget",["up","down"],[2]]],"decisions":[]})", with_topic},
      {R"({"Title":"other case","action_items":[1],"title":"T","x":{"y":[null]}})", titled("T")},
      {R"(["T","O"])", titled("T", "O")},
      {R"([])", Summary{}},
      {R"(["","",[],[],[],[],[],[],[],"",0])", Summary{}},
      {R"(["","",[],[],[],[],[],[],[],"",0,"twelfth"])",
       "invalid length 12, expected fewer elements"},
      {R"({"decisions":null})", "invalid type: null, expected a sequence"},
      {R"({"namesHeard":["Ana",null]})", "invalid type: null, expected a string"},
      {R"({"title":null})", "invalid type: null, expected a string"},
      {R"({"engine":1})", "invalid type: integer `1`, expected a string"},
      {R"({"createdAtMs":null})", "invalid type: null, expected u64"},
      {R"({"createdAtMs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"createdAtMs":"3"})", "invalid type: string \"3\", expected u64"},
      {R"({"highlights":[{"refs":[2.0]}]})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"highlights":[{"text":"a"},null]})", "invalid type: null, expected struct Point"},
      {R"({"topics":[{"points":[1]}]})", "invalid type: integer `1`, expected a string"},
      {R"({"actionItems":[{"task":"a"},{"done":"no"}]})", "expected a boolean"},
      {R"({"speakerGuesses":[{"ref":-3}]})", "expected u64"},
      {R"({"title":"a","title":"a"})", "duplicate field `title`", true},
      {R"({"x":1,"x":2})", Summary{}, true},
      {R"(null)", "invalid type: null, expected struct Summary"},
  };
  check_reading<Summary>(
      cases, [](std::string_view text) { return summary_from_json(text); }, summary_from_value);
}

TEST(SummaryReading, AWholeTextAllowsOnlyWhitespaceAround) {
  struct Case {
    std::string text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {" \t\r\n{\"title\":\"T\"} \t\r\n", true},
      {"{\"title\":\"T\"}x", false},
      {"{\"title\":\"T\"}{}", false},
      {"\xEF\xBB\xBF{\"title\":\"T\"}", false},
      {"\f{\"title\":\"T\"}", false},
      {"{\"title\":\"\xC3\"}", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Result<Summary> read = summary_from_json(std::string_view(c.text));
    EXPECT_EQ(read.has_value(), c.reads) << c.text << (read ? "" : ": " + read.error().message);
  }
  Result<Summary> trailing = summary_from_json(std::string_view("{} x"));
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "trailing characters at line 1 column 4");
}

TEST(SummaryWriting, CompactIsPrettyWithoutWhitespaceAndKeepsTokens) {
  const Summary summary = testing::full_summary();
  std::string compact;
  summary_to_json(summary, compact);
  JsonWriter pretty(JsonLayout::pretty);
  summary_to_pretty_json(summary, pretty);
  std::string pretty_text = pretty.take_text();

  EXPECT_EQ(testing::without_layout(pretty_text), compact);
  EXPECT_NE(compact.find(R"("title":"Launch plan for {s2}")"), std::string::npos) << compact;
  EXPECT_NE(compact.find(R"("owner":"{s2}")"), std::string::npos) << compact;

  Result<Summary> back = summary_from_json(std::string_view(compact));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, summary);
  Result<Summary> from_pretty = summary_from_json(std::string_view(pretty_text));
  ASSERT_TRUE(from_pretty) << from_pretty.error().message;
  EXPECT_EQ(*from_pretty, summary);
}

TEST(SummaryWriting, EmptyListsAndTheValueKeyOrder) {
  std::string compact;
  summary_to_json(Summary{}, compact);
  EXPECT_EQ(compact,
            R"({"title":"","overview":"","highlights":[],"decisions":[],"actionItems":[],)"
            R"("topics":[],"openQuestions":[],"speakerGuesses":[],"namesHeard":[],"engine":"",)"
            R"("createdAtMs":0})");
  JsonWriter pretty(JsonLayout::pretty);
  summary_to_pretty_json(Summary{}, pretty);
  EXPECT_NE(pretty.take_text().find("\n  \"highlights\": [],\n"), std::string::npos);

  EXPECT_EQ(summary_to_value(std::nullopt), nlohmann::json(nullptr));
  EXPECT_EQ(write_json_text(summary_to_value(Summary{})),
            R"({"actionItems":[],"createdAtMs":0,"decisions":[],"engine":"","highlights":[],)"
            R"("namesHeard":[],"openQuestions":[],"overview":"","speakerGuesses":[],"title":"",)"
            R"("topics":[]})");
  EXPECT_EQ(write_json_text(point_to_value({"p", {1}})), R"({"refs":[1],"text":"p"})");
  EXPECT_EQ(write_json_text(topic_to_value({"t", {"a"}, {2}})),
            R"({"points":["a"],"refs":[2],"title":"t"})");
  std::string point_text;
  point_to_json({"p", {}}, point_text);
  topic_to_json({"t", {}, {}}, point_text);
  EXPECT_EQ(point_text, R"({"text":"p","refs":[]}{"title":"t","points":[],"refs":[]})");
  JsonWriter topic_pretty(JsonLayout::pretty);
  topic_to_pretty_json({"t", {"a"}, {}}, topic_pretty);
  EXPECT_EQ(topic_pretty.take_text(),
            "{\n  \"title\": \"t\",\n  \"points\": [\n    \"a\"\n  ],\n  \"refs\": []\n}");
  JsonWriter point_pretty(JsonLayout::pretty);
  point_to_pretty_json({"p", {}}, point_pretty);
  EXPECT_EQ(point_pretty.take_text(), "{\n  \"text\": \"p\",\n  \"refs\": []\n}");

  Result<Summary> from_value = summary_from_value(summary_to_value(testing::full_summary()));
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(*from_value, testing::full_summary());
}

TEST(SummaryLists, PointAndTopicListsFailAsAWhole) {
  EXPECT_TRUE(points_from_value(nlohmann::json::parse(R"([{"text":"a"},["b",[1]]])")));
  EXPECT_FALSE(points_from_value(nlohmann::json::parse(R"([{"text":"a"},{"refs":[-1]}])")));
  EXPECT_FALSE(topics_from_value(nlohmann::json::parse(R"([{"title":"a"},{"points":null}])")));
  Result<std::vector<Topic>> topics =
      testing::read_from_text<std::vector<Topic>>(R"([["a",["x"]],{}])", topics_from_json);
  ASSERT_TRUE(topics) << topics.error().message;
  EXPECT_EQ(*topics, (std::vector<Topic>{{"a", {"x"}, {}}, {}}));
  EXPECT_FALSE(testing::read_from_text<std::vector<Point>>(R"([{},{"text":1}])", points_from_json));
  Result<Point> point = testing::read_from_text<Point>(R"({"refs":[9]})", point_from_json);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->refs, std::vector<uint64_t>{9});
  EXPECT_FALSE(testing::read_from_text<Topic>(R"(["a",["x"],[],1])", topic_from_json));
  EXPECT_TRUE(testing::read_from_text<Topic>(R"(["a",["x"],[]])", topic_from_json));
  EXPECT_TRUE(testing::read_from_text<Point>(R"(["a",[]])", point_from_json));
  EXPECT_FALSE(testing::read_from_text<Point>(R"(["a",[],1])", point_from_json));
}

}  // namespace
}  // namespace sondrel::meetings
