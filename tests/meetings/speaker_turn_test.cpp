#include "meetings/speaker_turn.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meeting_samples.hpp"

namespace sondrel::meetings {
namespace {

using testing::check_reading;
using testing::ReadCase;

TEST(SpeakerReading, FollowsTheRecordRules) {
  const std::vector<ReadCase<Speaker>> cases = {
      {R"({"id":"s1"})", Speaker{"s1", std::nullopt}},
      {R"({"name":null,"id":"s2"})", Speaker{"s2", std::nullopt}},
      {R"({"id":"s3","name":"Ana","extra":{"deep":[1,{"x":null}]}})", Speaker{"s3", "Ana"}},
      {R"({"id":"s1","name":""})", Speaker{"s1", ""}},
      {R"(["s2"])", Speaker{"s2", std::nullopt}},
      {R"(["s2","Ben"])", Speaker{"s2", "Ben"}},
      {R"({"name":"Ana"})", "missing field `id`"},
      {R"({"ID":"s1"})", "missing field `id`"},
      {R"({"id":"s1","name":"A","name":"B"})", "duplicate field `name`", true},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"({"id":1})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"s1","name":false})", "invalid type: boolean `false`, expected a string"},
      {R"([])", "invalid length 0, expected struct Speaker with 2 elements"},
      {R"(["s1","Ana",null])", "invalid length 3, expected fewer elements"},
      {R"("s1")", "invalid type: string \"s1\", expected struct Speaker"},
      {R"(null)", "invalid type: null, expected struct Speaker"},
  };
  check_reading<Speaker>(cases, testing::over_text<Speaker>(speaker_from_json),
                         [](const nlohmann::json& v) { return read_json_value<Speaker>(v); });
}

TEST(TurnReading, FollowsTheRecordRules) {
  const std::vector<ReadCase<Turn>> cases = {
      {R"({"speakerId":"s1","start":1,"end":2})", Turn{"s1", 1.0, 2.0, std::nullopt}},
      {R"({"text":"hi","end":2.5,"start":-3.5,"speakerId":"s2"})", Turn{"s2", -3.5, 2.5, "hi"}},
      {R"({"speakerId":"s1","start":9,"end":4,"text":""})", Turn{"s1", 9.0, 4.0, ""}},
      {R"({"speakerId":"s1","start":0,"end":1,"text":null,"words":[1,2]})",
       Turn{"s1", 0.0, 1.0, std::nullopt}},
      {R"(["s1",0,1.5,null])", Turn{"s1", 0.0, 1.5, std::nullopt}},
      {R"(["s1",0,1.5,"ok"])", Turn{"s1", 0.0, 1.5, "ok"}},
      {R"({"start":0,"end":1})", "missing field `speakerId`"},
      {R"({"speakerId":"s1"})", "missing field `start`"},
      {R"({"speakerId":"s1","start":0})", "missing field `end`"},
      {R"({"speakerId":"s1","start":null,"end":1})", "invalid type: null, expected f64"},
      {R"({"speakerId":"s1","start":"0","end":1})", "invalid type: string \"0\", expected f64"},
      {R"({"speakerId":"s1","start":true,"end":1})", "invalid type: boolean `true`, expected f64"},
      {R"({"speakerId":"s1","start":0,"end":1,"start":0})", "duplicate field `start`", true},
      {R"({"speakerId":"s1","start":0,"end":1,"text":3})", "expected a string"},
      {R"(["s1",0,1.5])", "invalid length 3, expected struct Turn with 4 elements"},
      {R"(["s1",0,1.5,null,1])", "invalid length 5, expected fewer elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct Turn"},
  };
  check_reading<Turn>(cases, testing::over_text<Turn>(turn_from_json),
                      [](const nlohmann::json& v) { return read_json_value<Turn>(v); });
}

TEST(TurnReading, ATimeBeyondADoubleIsRefusedNotInfinite) {
  EXPECT_FALSE(JsonDocument::parse(R"({"speakerId":"s1","start":1e400,"end":1})"));
}

TEST(SpeakerTurnLists, OneBadElementRefusesTheWholeList) {
  const std::string turns =
      R"([{"speakerId":"s1","start":0,"end":1},{"speakerId":"s2","start":1,"end":2},)"
      R"({"speakerId":"s1","start":2}])";
  Result<std::vector<Turn>> from_text =
      testing::read_from_text<std::vector<Turn>>(turns, turns_from_json);
  ASSERT_FALSE(from_text);
  EXPECT_NE(from_text.error().message.find("missing field `end` at line 1"), std::string::npos)
      << from_text.error().message;
  EXPECT_FALSE(turns_from_value(nlohmann::json::parse(turns)));

  Result<std::vector<Speaker>> speakers =
      speakers_from_value(nlohmann::json::parse(R"([{"id":"s1"},["s2","Ben"]])"));
  ASSERT_TRUE(speakers) << speakers.error().message;
  EXPECT_EQ(*speakers, (std::vector<Speaker>{{"s1", std::nullopt}, {"s2", "Ben"}}));
  EXPECT_FALSE(speakers_from_value(nlohmann::json::parse(R"([{"id":"s1"},{"name":"x"}])")));
  EXPECT_FALSE(speakers_from_value(nlohmann::json::parse(R"({"id":"s1"})")));
}

TEST(SpeakerTurnWriting, EveryKeyInTableOrderAndSortedInTheValue) {
  const Turn turn{"s2", 15.0, 16.5, std::nullopt};
  const Speaker speaker{"s1", std::nullopt};
  std::string compact = "prefix:";
  turn_to_json(turn, compact);
  EXPECT_EQ(compact, R"(prefix:{"speakerId":"s2","start":15.0,"end":16.5,"text":null})");
  std::string speaker_text;
  speaker_to_json(speaker, speaker_text);
  EXPECT_EQ(speaker_text, R"({"id":"s1","name":null})");

  EXPECT_EQ(write_json_text(turn_to_value(turn)),
            R"({"end":16.5,"speakerId":"s2","start":15.0,"text":null})");
  EXPECT_EQ(write_json_text(speaker_to_value({"s3", "Ana"})), R"({"id":"s3","name":"Ana"})");
  Result<Turn> back =
      testing::read_from_text<Turn>(write_json_text(turn_to_value(turn)), turn_from_json);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, turn);
}

TEST(SpeakerTurnWriting, PrettyTextAtTheWritersDepth) {
  JsonWriter pretty(JsonLayout::pretty);
  pretty.begin_object();
  pretty.key("turn");
  turn_to_pretty_json({"s1", 1.0, 2.0, "a\"b"}, pretty);
  pretty.key("speaker");
  speaker_to_pretty_json({"s1", "Ana"}, pretty);
  pretty.end_object();
  EXPECT_EQ(pretty.take_text(),
            "{\n"
            "  \"turn\": {\n"
            "    \"speakerId\": \"s1\",\n"
            "    \"start\": 1.0,\n"
            "    \"end\": 2.0,\n"
            "    \"text\": \"a\\\"b\"\n"
            "  },\n"
            "  \"speaker\": {\n"
            "    \"id\": \"s1\",\n"
            "    \"name\": \"Ana\"\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace sondrel::meetings
