#include "meetings/meeting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "meeting_samples.hpp"

namespace sondrel::meetings {
namespace {

using testing::check_reading;
using testing::ReadCase;

// The eight required keys, in table order.
const std::vector<std::pair<std::string, std::string>> kRequiredKeys = {
    {"id", R"("m1")"},         {"title", R"("T")"},      {"createdAtMs", "5"},
    {"source", R"("import")"}, {"engine", R"("local")"}, {"status", R"("ready")"},
    {"speakers", "[]"},        {"turns", "[]"},
};

// An object of the required keys less `drop`, with `extra` members after them.
std::string meeting_object(const std::vector<std::string>& drop, const std::string& extra = "") {
  std::string text = "{";
  for (const auto& [key, value] : kRequiredKeys) {
    if (std::find(drop.begin(), drop.end(), key) != drop.end()) continue;
    if (text.size() > 1) text += ",";
    text += "\"" + key + "\":" + value;
  }
  if (!extra.empty()) text += (text.size() > 1 ? "," : "") + extra;
  return text + "}";
}

std::string meeting_with(const std::string& extra) { return meeting_object({}, extra); }

std::string meeting_with(const std::string& key, const std::string& value) {
  std::vector<std::string> drop;
  for (const auto& [required, v] : kRequiredKeys) {
    if (required == key) drop.push_back(key);
  }
  return meeting_object(drop, "\"" + key + "\":" + value);
}

Meeting minimal() {
  Meeting m;
  m.id = "m1";
  m.title = "T";
  m.created_at_ms = 5;
  m.source = "import";
  m.engine = "local";
  m.status = "ready";
  return m;
}

template <typename F>
Meeting minimal_with(F change) {
  Meeting m = minimal();
  change(m);
  return m;
}

TEST(MeetingReading, FollowsTheRecordRules) {
  const std::vector<ReadCase<Meeting>> cases = {
      // Only the required keys: every other key takes its default.
      {meeting_with(""), minimal()},
      {meeting_with("durationSeconds", "12"),
       minimal_with([](Meeting& m) { m.duration_seconds = 12.0; })},
      {meeting_with("durationSeconds", "-0.5e-3"),
       minimal_with([](Meeting& m) { m.duration_seconds = -0.0005; })},
      {meeting_with(R"("durationSeconds":null,"sourceUrl":null,"sourceChannel":null,)"
                    R"("sourceDescription":null,"summaryEngine":null,"statusMessage":null,)"
                    R"("summary":null,"audioDevice":null)"),
       minimal()},
      {meeting_with(R"("autoTitle":true,"chat":[],"tags":["a","b"],"updatedAtMs":9)"),
       minimal_with([](Meeting& m) {
         m.auto_title = true;
         m.tags = {"a", "b"};
         m.updated_at_ms = 9;
       })},
      {meeting_with("createdAtMs", "18446744073709551615"),
       minimal_with([](Meeting& m) { m.created_at_ms = UINT64_MAX; })},
      {meeting_with("updatedAtMs", "18446744073709551615"),
       minimal_with([](Meeting& m) { m.updated_at_ms = UINT64_MAX; })},
      {meeting_with(R"("chat":[{"role":"moderator","content":"c","atMs":0},["user","q",7]])"),
       minimal_with([](Meeting& m) {
         m.chat = {{"moderator", "c", 0}, {"user", "q", 7}};
       })},
      {meeting_with("status", R"("archived")"),
       minimal_with([](Meeting& m) { m.status = "archived"; })},
      {meeting_with(R"("audioDevice":{"name":"box","id":"d1"})"), minimal_with([](Meeting& m) {
         m.audio_device = AudioDevice{"d1", "box"};
       })},
      {meeting_with(R"("audioDevice":["d1","box"],"summary":{"title":"S"})"),
       minimal_with([](Meeting& m) {
         m.audio_device = AudioDevice{"d1", "box"};
         m.summary = Summary{};
         m.summary->title = "S";
       })},
      {meeting_with(R"("extra":{"a":[{"b":[[[{"c":null}]]]},1,"x"]},"more":[[],{}])"), minimal()},
      {meeting_object({"turns", "speakers"}, R"("turns":[["s1",1,2,null]],"speakers":[["s1"]])"),
       minimal_with([](Meeting& m) {
         m.speakers = {{"s1", std::nullopt}};
         m.turns = {{"s1", 1.0, 2.0, std::nullopt}};
       })},
      // Positional: 14 to 20 values.
      {R"(["m1","T",5,null,"import",null,null,null,"local",null,"ready",null,[],[]])", minimal()},
      {R"(["m1","T",5,1.5,"import","u","c","d","local","cloud","ready","msg",[],[],)"
       R"(true,null,[],["a"],9,["d1","box"]])",
       minimal_with([](Meeting& m) {
         m.duration_seconds = 1.5;
         m.source_url = "u";
         m.source_channel = "c";
         m.source_description = "d";
         m.summary_engine = "cloud";
         m.status_message = "msg";
         m.auto_title = true;
         m.tags = {"a"};
         m.updated_at_ms = 9;
         m.audio_device = AudioDevice{"d1", "box"};
       })},
      {R"(["m1","T",5,null,"import",null,null,null,"local",null,"ready",null,[]])",
       "invalid length 13, expected struct Meeting with 20 elements"},
      {R"(["m1","T",5,null,"import",null,null,null,"local",null,"ready",null,[],[],)"
       R"(false,null,[],[],0,null,1])",
       "invalid length 21, expected fewer elements in array"},
      // Required keys: the first missing one in table order is named.
      {meeting_object({"turns"}), "missing field `turns`"},
      {meeting_object({"title", "id"}), "missing field `id`"},
      {"{}", "missing field `id`"},
      {meeting_object({"id"}, R"("ID":"m1")"), "missing field `id`"},
      {meeting_object({"engine", "speakers"}), "missing field `engine`"},
      // Null only for the keys whose default is none.
      {meeting_with(R"("autoTitle":null)"), "invalid type: null, expected a boolean"},
      {meeting_with(R"("chat":null)"), "invalid type: null, expected a sequence"},
      {meeting_with(R"("tags":null)"), "invalid type: null, expected a sequence"},
      {meeting_with(R"("updatedAtMs":null)"), "invalid type: null, expected u64"},
      {meeting_with("title", "null"), "invalid type: null, expected a string"},
      {meeting_with("speakers", "null"), "invalid type: null, expected a sequence"},
      // Integers only, from 0 to 2^64-1.
      {meeting_with("createdAtMs", "5.0"), "invalid type: floating point `5.0`, expected u64"},
      {meeting_with("createdAtMs", "1e3"), "invalid type: floating point `1000.0`, expected u64"},
      {meeting_with("createdAtMs", "1.7e12"), "expected u64"},
      {meeting_with("createdAtMs", "-1"), "invalid value: integer `-1`, expected u64"},
      {meeting_with("createdAtMs", "18446744073709551616"), "expected u64"},
      {meeting_with("updatedAtMs", "5.0"), "expected u64"},
      {meeting_with(R"("chat":[{"role":"user","content":"q","atMs":-1}])"), "expected u64"},
      // Types of the other keys, and of nested records.
      {meeting_with("durationSeconds", R"("12")"), "expected f64"},
      {meeting_with(R"("autoTitle":"true")"), "expected a boolean"},
      {meeting_with(R"("tags":["a",1])"), "invalid type: integer `1`, expected a string"},
      {meeting_with(R"("sourceUrl":7)"), "expected a string"},
      {meeting_with(R"("chat":[{"role":"user","content":"q"}])"), "missing field `atMs`"},
      {meeting_with(R"("chat":[["user","q"]])"), "invalid length 2, expected struct ChatMessage"},
      {meeting_with(R"("chat":[["user","q",1,2]])"), "invalid length 4, expected fewer"},
      {meeting_with(R"("audioDevice":["d1"])"), "invalid length 1, expected struct AudioDevice"},
      {meeting_with(R"("audioDevice":{"id":"d1"})"), "missing field `name`"},
      {meeting_with(R"("audioDevice":["d1","box","x"])"), "invalid length 3, expected fewer"},
      {meeting_with(R"("summary":[])"), minimal_with([](Meeting& m) { m.summary = Summary{}; })},
      {meeting_with(R"("summary":{"decisions":null})"), "expected a sequence"},
      {meeting_with(R"("summary":"none")"), "expected struct Summary"},
      {meeting_with("turns", R"([{"speakerId":"s1","start":0,"end":1},{"start":0}])"),
       "missing field `speakerId`"},
      {meeting_with("speakers", R"([{"id":"s1"},{}])"), "missing field `id`"},
      // Repeated keys are refused by name, even with equal values; a value cannot hold them.
      {meeting_with(R"("tags":["a"],"tags":["a"])"), "duplicate field `tags`", true},
      {meeting_with(R"("x":1,"x":2)"), minimal(), true},
      {meeting_with(R"("audioDevice":{"id":"d","name":"n","id":"d"})"), "duplicate field `id`",
       true},
      {R"("m1")", "invalid type: string \"m1\", expected struct Meeting"},
      {"null", "invalid type: null, expected struct Meeting"},
  };
  check_reading<Meeting>(cases, meeting_from_json, meeting_from_value);
}

TEST(MeetingReading, AWholeTextAndNothingElse) {
  const std::string good = meeting_with("");
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const std::vector<Case> cases = {
      {good + " \n\t\r ", ""},
      {"\r\n  " + good, ""},
      {"\xEF\xBB\xBF" + good, "unexpected byte-order mark at line 1 column 1"},
      {good + good, "trailing characters at line 1 column " + std::to_string(good.size() + 1)},
      {good + ",", "trailing characters"},
      {good.substr(0, good.size() - 1) + ",}", "expected string literal"},
      {good + "\n\f", "trailing characters at line 2 column 1"},
      {good.substr(0, 10), "at line 1 column"},
      {"", "at line 1 column"},
      {meeting_with("title", "\"caf\xE9\""), "invalid string"},
  };
  for (const Case& c : cases) {
    Result<Meeting> read = meeting_from_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error().message;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().message.find(c.error), std::string::npos)
          << c.text << ": " << read.error().message;
    }
  }
}

TEST(MeetingReading, ErrorsCarryTheLineAndColumnOfTheFile) {
  std::string text = meeting_to_pretty_json(testing::new_meeting());
  text.replace(text.find("\"autoTitle\": true"), 17, "\"autoTitle\": null");
  Result<Meeting> read = meeting_from_json(text);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "invalid type: null, expected a boolean at line 18 column 19");
}

TEST(MeetingWriting, ANewMeetingByteForByte) {
  EXPECT_EQ(meeting_to_pretty_json(testing::new_meeting()),
            "{\n"
            "  \"id\": \"3f2c9a6e-8b1d-4e7a-9c55-0d4e8f7a1b2c\",\n"
            "  \"title\": \"Meeting on 16 December\",\n"
            "  \"createdAtMs\": 1765843200000,\n"
            "  \"durationSeconds\": null,\n"
            "  \"source\": \"recording\",\n"
            "  \"engine\": \"cloud\",\n"
            "  \"summaryEngine\": \"cloud\",\n"
            "  \"status\": \"transcribing\",\n"
            "  \"statusMessage\": null,\n"
            "  \"speakers\": [\n"
            "    {\n"
            "      \"id\": \"s1\",\n"
            "      \"name\": null\n"
            "    }\n"
            "  ],\n"
            "  \"turns\": [],\n"
            "  \"autoTitle\": true,\n"
            "  \"summary\": null,\n"
            "  \"chat\": [],\n"
            "  \"tags\": [],\n"
            "  \"updatedAtMs\": 1765843200000\n"
            "}");
}

TEST(MeetingWriting, RequiredKeysOnlyGainTheDefaultsButNotTheLeftOutKeys) {
  Result<Meeting> read = meeting_from_json(meeting_with(R"("sourceUrl":null,"audioDevice":null)"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(write_json_text(*read),
            R"({"id":"m1","title":"T","createdAtMs":5,"durationSeconds":null,"source":"import",)"
            R"("engine":"local","summaryEngine":null,"status":"ready","statusMessage":null,)"
            R"("speakers":[],"turns":[],"autoTitle":false,"summary":null,"chat":[],"tags":[],)"
            R"("updatedAtMs":0})");
}

TEST(MeetingWriting, DurationsAsShortestFloatsAndNonFiniteAsNull) {
  struct Case {
    double seconds;
    std::string written;
  };
  const std::vector<Case> cases = {
      {12, "12.0"},
      {3600, "3600.0"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    Meeting m = minimal();
    m.duration_seconds = c.seconds;
    const std::string key = "\"durationSeconds\": " + c.written + ",";
    EXPECT_NE(meeting_to_pretty_json(m).find(key), std::string::npos) << c.written;
    EXPECT_NE(write_json_text(meeting_to_value(m)).find("\"durationSeconds\":" + c.written + ","),
              std::string::npos)
        << c.written;
    Result<Meeting> back = meeting_from_json(meeting_to_pretty_json(m));
    ASSERT_TRUE(back) << back.error().message;
    if (std::isfinite(c.seconds)) {
      ASSERT_TRUE(back->duration_seconds);
      EXPECT_EQ(std::signbit(*back->duration_seconds), std::signbit(c.seconds));
      EXPECT_EQ(*back->duration_seconds, c.seconds);
    } else {
      EXPECT_FALSE(back->duration_seconds) << c.written;
    }
  }
}

TEST(MeetingWriting, TheValueListsKeysInByteOrderAtEveryLevel) {
  const Meeting m = testing::full_meeting();
  nlohmann::json value = meeting_to_value(m);
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "audioDevice",   "autoTitle", "chat",   "createdAtMs",   "durationSeconds",
                      "engine",        "id",        "source", "sourceChannel", "sourceDescription",
                      "sourceUrl",     "speakers",  "status", "statusMessage", "summary",
                      "summaryEngine", "tags",      "title",  "turns",         "updatedAtMs"}));
  const std::string text = write_json_text(value);
  EXPECT_NE(text.find(R"("chat":[{"atMs":1765847000000,"content":"What did {s2} promise?",)"
                      R"("role":"user"})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("audioDevice":{"id":"9b2e4f10-5c3d-4a8b-8e6f-7a1c2d3e4f50",)"
                      R"("name":"studio-pc"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("durationSeconds":3600.0,)"), std::string::npos);

  Result<Meeting> back = meeting_from_value(value);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, m);
  Result<Meeting> from_text = meeting_from_json(text);
  ASSERT_TRUE(from_text) << from_text.error().message;
  EXPECT_EQ(*from_text, m);
}

TEST(MeetingWriting, CompactTextIsThePrettyTextWithoutItsLayout) {
  for (const Meeting& m : {testing::new_meeting(), testing::full_meeting(), minimal()}) {
    const std::string compact = write_json_text(m);
    EXPECT_EQ(testing::without_layout(meeting_to_pretty_json(m)), compact);
    EXPECT_EQ(testing::without_layout(compact), compact);
  }
}

TEST(MeetingWriting, TheSummaryStandsAtTheDepthOfItsKey) {
  const std::string text = meeting_to_pretty_json(testing::full_meeting());
  EXPECT_NE(text.find("  \"summary\": {\n    \"title\": \"Launch plan for {s2}\",\n"
                      "    \"overview\": "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n    \"createdAtMs\": 1765846800000\n  },\n  \"chat\": ["),
            std::string::npos)
      << text;
}

TEST(ChatAndAudioDevice, TheirOwnConversions) {
  const ChatMessage message{"assistant", "Line one\nline \"two\"", 1765847000000};
  std::string text;
  chat_message_to_json(message, text);
  EXPECT_EQ(text,
            R"({"role":"assistant","content":"Line one\nline \"two\"","atMs":1765847000000})");
  EXPECT_EQ(write_json_text(chat_message_to_value(message)),
            R"({"atMs":1765847000000,"content":"Line one\nline \"two\"","role":"assistant"})");
  const AudioDevice device{"d1", "your other computer"};
  text.clear();
  audio_device_to_json(device, text);
  EXPECT_EQ(text, R"({"id":"d1","name":"your other computer"})");
  EXPECT_EQ(audio_device_to_value(device), nlohmann::json::parse(text));

  JsonWriter pretty(JsonLayout::pretty);
  pretty.begin_array();
  chat_message_to_pretty_json(message, pretty);
  audio_device_to_pretty_json(device, pretty);
  pretty.end_array();
  EXPECT_EQ(
      pretty.take_text(),
      "[\n  {\n    \"role\": \"assistant\",\n    \"content\": \"Line one\\nline \\\"two\\\"\",\n"
      "    \"atMs\": 1765847000000\n  },\n  {\n    \"id\": \"d1\",\n"
      "    \"name\": \"your other computer\"\n  }\n]");

  Result<std::vector<ChatMessage>> chat = chat_messages_from_value(
      nlohmann::json::parse(R"([{"role":"user","content":"q","atMs":1},["assistant","a",1]])"));
  ASSERT_TRUE(chat) << chat.error().message;
  EXPECT_EQ(chat->size(), 2u);
  EXPECT_FALSE(chat_messages_from_value(nlohmann::json::parse(R"([{"role":"user"}])")));
  Result<std::vector<ChatMessage>> chat_text = testing::read_from_text<std::vector<ChatMessage>>(
      R"([["user","q",1],{"role":"u","content":"c","atMs":2.5}])", chat_messages_from_json);
  ASSERT_FALSE(chat_text);
  EXPECT_NE(chat_text.error().message.find("expected u64 at line 1 column"), std::string::npos);
  Result<ChatMessage> one =
      testing::read_from_text<ChatMessage>(R"(["user","q",1])", chat_message_from_json);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (ChatMessage{"user", "q", 1}));

  Result<AudioDevice> from_value = audio_device_from_value(nlohmann::json::parse(R"(["d","n"])"));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, (AudioDevice{"d", "n"}));
  EXPECT_FALSE(audio_device_from_value(nullptr));
  EXPECT_FALSE(
      testing::read_from_text<AudioDevice>(R"({"id":"d","name":null})", audio_device_from_json));
}

}  // namespace
}  // namespace sondrel::meetings
