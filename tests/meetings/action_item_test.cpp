#include "meetings/action_item.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meeting_samples.hpp"

namespace sondrel::meetings {
namespace {

using testing::check_reading;
using testing::ReadCase;

TEST(ActionItemReading, EveryKeyOptionalWithStrictTypes) {
  const std::vector<ReadCase<ActionItem>> cases = {
      {R"({})", ActionItem{}},
      {R"({"task":"Send it","owner":"{s2}","due":"Friday","refs":[3,7],"done":true})",
       ActionItem{"Send it", "{s2}", "Friday", {3, 7}, true}},
      {R"({"done":false,"refs":[0,18446744073709551615],"task":"x"})",
       ActionItem{"x", "", "", {0, UINT64_MAX}, false}},
      {R"({"task":"x","Owner":"ignored","note":{"a":[1,2]}})", ActionItem{"x", "", "", {}, false}},
      {R"(["Only the task"])", ActionItem{"Only the task", "", "", {}, false}},
      {R"([])", ActionItem{}},
      {R"(["t","o","d",[1],true])", ActionItem{"t", "o", "d", {1}, true}},
      {R"(["t","o","d",[1],true,0])", "invalid length 6, expected fewer elements"},
      {R"({"owner":null})", "invalid type: null, expected a string"},
      {R"({"task":null})", "invalid type: null, expected a string"},
      {R"({"done":null})", "invalid type: null, expected a boolean"},
      {R"({"done":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"done":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"refs":null})", "invalid type: null, expected a sequence"},
      {R"({"refs":[3.0]})", "invalid type: floating point `3.0`, expected u64"},
      {R"({"refs":[-1]})", "invalid value: integer `-1`, expected u64"},
      {R"({"refs":[1e2]})", "expected u64"},
      {R"({"refs":["3"]})", "invalid type: string \"3\", expected u64"},
      {R"({"task":"a","task":"a"})", "duplicate field `task`", true},
      {R"("task")", "expected struct ActionItem"},
  };
  check_reading<ActionItem>(cases, testing::over_text<ActionItem>(action_item_from_json),
                            [](const nlohmann::json& v) { return read_json_value<ActionItem>(v); });
}

TEST(ActionItemReading, ARefBeyondSixtyFourBitsIsRefused) {
  EXPECT_FALSE(testing::read_from_text<ActionItem>(R"({"refs":[18446744073709551616]})",
                                                   action_item_from_json));
}

TEST(SpeakerGuessReading, EveryKeyOptionalAndRefNullable) {
  const std::vector<ReadCase<SpeakerGuess>> cases = {
      {R"({})", SpeakerGuess{}},
      {R"({"speakerId":"s3","name":"Cleo","evidence":"thanks, Cleo","ref":12})",
       SpeakerGuess{"s3", "Cleo", "thanks, Cleo", 12}},
      {R"({"ref":null,"name":"Ana"})", SpeakerGuess{"", "Ana", "", std::nullopt}},
      {R"({"ref":0,"speaker_id":"skipped"})", SpeakerGuess{"", "", "", 0}},
      {R"(["s2","Ben"])", SpeakerGuess{"s2", "Ben", "", std::nullopt}},
      {R"(["s2","Ben","e",4])", SpeakerGuess{"s2", "Ben", "e", 4}},
      {R"(["s2","Ben","e",4,5])", "invalid length 5, expected fewer elements"},
      {R"({"ref":"12"})", "invalid type: string \"12\", expected u64"},
      {R"({"ref":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"ref":3.0})", "invalid type: floating point `3.0`, expected u64"},
      {R"({"evidence":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`", true},
      {R"(7)", "expected struct SpeakerGuess"},
  };
  check_reading<SpeakerGuess>(
      cases, testing::over_text<SpeakerGuess>(speaker_guess_from_json),
      [](const nlohmann::json& v) { return read_json_value<SpeakerGuess>(v); });
}

TEST(ActionItemLists, OneBadElementRefusesTheList) {
  EXPECT_FALSE(action_items_from_value(nlohmann::json::parse(R"([{"task":"a"},{"done":0}])")));
  EXPECT_FALSE(speaker_guesses_from_value(nlohmann::json::parse(R"([{},{"ref":-2}])")));
  Result<std::vector<SpeakerGuess>> guesses = testing::read_from_text<std::vector<SpeakerGuess>>(
      R"([{"name":"A"},["s1"]])", speaker_guesses_from_json);
  ASSERT_TRUE(guesses) << guesses.error().message;
  EXPECT_EQ(*guesses,
            (std::vector<SpeakerGuess>{{"", "A", "", std::nullopt}, {"s1", "", "", std::nullopt}}));
  EXPECT_FALSE(testing::read_from_text<std::vector<ActionItem>>(R"([{},{"refs":[1.5]}])",
                                                                action_items_from_json));
}

TEST(ActionItemWriting, EveryKeyAlwaysAndTheValueSorted) {
  std::string text;
  action_item_to_json(ActionItem{}, text);
  EXPECT_EQ(text, R"({"task":"","owner":"","due":"","refs":[],"done":false})");
  text.clear();
  speaker_guess_to_json(SpeakerGuess{}, text);
  EXPECT_EQ(text, R"({"speakerId":"","name":"","evidence":"","ref":null})");

  const ActionItem item{"Call {s2}", "{s1}", "", {2}, true};
  EXPECT_EQ(write_json_text(action_item_to_value(item)),
            R"({"done":true,"due":"","owner":"{s1}","refs":[2],"task":"Call {s2}"})");
  EXPECT_EQ(write_json_text(speaker_guess_to_value({"s2", "Ben", "", 4})),
            R"({"evidence":"","name":"Ben","ref":4,"speakerId":"s2"})");

  JsonWriter pretty(JsonLayout::pretty);
  action_item_to_pretty_json(item, pretty);
  EXPECT_EQ(pretty.take_text(),
            "{\n  \"task\": \"Call {s2}\",\n  \"owner\": \"{s1}\",\n  \"due\": \"\",\n"
            "  \"refs\": [\n    2\n  ],\n  \"done\": true\n}");
  speaker_guess_to_pretty_json({"s2", "Ben", "", std::nullopt}, pretty);
  EXPECT_EQ(pretty.take_text(),
            "{\n  \"speakerId\": \"s2\",\n  \"name\": \"Ben\",\n  \"evidence\": \"\",\n"
            "  \"ref\": null\n}");
}

}  // namespace
}  // namespace sondrel::meetings
