#include "base/json_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"

namespace sondrel {
namespace {

using ::testing::EndsWith;

// A record with a positional form: two optional texts that keep their place, one that may be
// left off the end.
struct Person {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  std::optional<std::string> created_at;
};

Result<void> read_json(JsonView json, Person& p) {
  return JsonRecord("struct Person", JsonRecordForm::object_or_array)
      .field("id", p.id)
      .field("displayName", p.display_name)
      .field("email", p.email)
      .defaulted("created_at", p.created_at)
      .read(json);
}

void write_json(JsonWriter& w, const Person& p) {
  w.begin_object();
  w.field("id", p.id);
  w.field("displayName", p.display_name);
  w.field("email", p.email);
  w.field_if_present("created_at", p.created_at);
  w.end_object();
}

// A record of every plain field type, read from an object only.
struct Sample {
  uint8_t version = 0;
  uint64_t count = 0;
  int64_t offset = 0;
  double ratio = 0;
  bool flag = false;
  std::vector<std::string> tags;
  std::optional<Person> owner;
  bool auto_title = true;
  uint32_t small = 7;
};

Result<void> read_json(JsonView json, Sample& s) {
  return JsonRecord("struct Sample")
      .field("version", s.version)
      .field("count", s.count)
      .field("offset", s.offset)
      .field("ratio", s.ratio)
      .field("flag", s.flag)
      .field("tags", s.tags)
      .field("owner", s.owner)
      .defaulted("autoTitle", s.auto_title)
      .defaulted("small", s.small)
      .read(json);
}

void write_json(JsonWriter& w, const Sample& s) {
  w.begin_object();
  w.field("version", s.version);
  w.field("count", s.count);
  w.field("offset", s.offset);
  w.field("ratio", s.ratio);
  w.field("flag", s.flag);
  w.field("tags", s.tags);
  w.field("owner", s.owner);
  w.field("autoTitle", s.auto_title);
  w.field("small", s.small);
  w.end_object();
}

template <typename T>
std::string read_and_rewrite(std::string_view text) {
  auto read = read_json_text<T>(text);
  return read ? write_json_text(*read) : "error: " + read.error().message;
}

struct Row {
  std::string in;
  std::string out;  // the record written back compactly, or "error: " and the exact text
};

TEST(JsonRecord, ReadsObjectAndPositionalForms) {
  for (const auto& [in, out] : std::vector<Row>{
           {R"({"id":"u","displayName":null})", R"({"id":"u","displayName":null,"email":null})"},
           {R"( { "email" : "e" , "id" : "u" } )", R"({"id":"u","displayName":null,"email":"e"})"},
           {R"({"id":"u","created_at":null})", R"({"id":"u","displayName":null,"email":null})"},
           {R"({"id":"u","extra":{"deep":[1,{"x":null}],"s":"\u00e9"},"extra":true})",
            R"({"id":"u","displayName":null,"email":null})"},
           {R"(["u",null,"e"])", R"({"id":"u","displayName":null,"email":"e"})"},
           {R"(["u","N",null,"t"])",
            R"({"id":"u","displayName":"N","email":null,"created_at":"t"})"},
           {R"({"id":"é😀","displayName":"tab\there"})",
            R"({"id":"é😀","displayName":"tab\there","email":null})"},
       }) {
    EXPECT_EQ(read_and_rewrite<Person>(in), out) << in;
  }
}

TEST(JsonRecord, RefusesWithTheReadersTexts) {
  for (const auto& [in, out] : std::vector<Row>{
           {R"({"displayName":"a"})", "error: missing field `id` at line 1 column 19"},
           {R"({"ID":"u"})", "error: missing field `id` at line 1 column 10"},
           {R"({"id":null})", "error: invalid type: null, expected a string at line 1 column 10"},
           {R"({"id":1})",
            "error: invalid type: integer `1`, expected a string at line 1 column 7"},
           {R"({"id":"a","id":"a"})", "error: duplicate field `id` at line 1 column 14"},
           {R"({"id":"a","id":1})", "error: duplicate field `id` at line 1 column 14"},
           {R"({"id":"a","email":[]})",
            "error: invalid type: sequence, expected a string at line 1 column 20"},
           {R"(["u",null])",
            "error: invalid length 2, expected struct Person with 4 elements at line 1 column 10"},
           {R"([])",
            "error: invalid length 0, expected struct Person with 4 elements at line 1 "
            "column 2"},
           {R"(["u",null,null,"t","x"])",
            "error: invalid length 5, expected fewer elements in array at line 1 column 23"},
           {R"([1,null,null,"t","x"])",
            "error: invalid type: integer `1`, expected a string at line 1 column 2"},
           {R"("u")",
            "error: invalid type: string \"u\", expected struct Person at line 1 column 3"},
           {R"(null)", "error: invalid type: null, expected struct Person at line 1 column 4"},
           {"{\n  \"id\": 5\n}",
            "error: invalid type: integer `5`, expected a string at line 2 column 9"},
           {R"({"id":"u"} x)", "error: trailing characters at line 1 column 12"},
       }) {
    EXPECT_EQ(read_and_rewrite<Person>(in), out) << in;
  }
}

TEST(JsonRecord, KeepsIntegerFloatAndOtherKindsApart) {
  const std::string kBase =
      R"("count":1,"offset":-1,"ratio":0.5,"flag":true,"tags":[],"owner":null)";
  auto with = [&](const std::string& member) { return "{" + member + "," + kBase + "}"; };
  auto error = [](const std::string& text, int column) {
    return "error: " + text + " at line 1 column " + std::to_string(column);
  };
  for (const auto& [in, out] : std::vector<Row>{
           {with(R"("version":255)"),
            R"({"version":255,"count":1,"offset":-1,"ratio":0.5,"flag":true,"tags":[],)"
            R"("owner":null,"autoTitle":true,"small":7})"},
           {with(R"("version":256)"), error("invalid value: integer `256`, expected u8", 14)},
           {with(R"("version":-1)"), error("invalid value: integer `-1`, expected u8", 13)},
           {with(R"("version":1.5)"), error("invalid type: floating point `1.5`, expected u8", 14)},
           {with(R"("version":1.0)"), error("invalid type: floating point `1.0`, expected u8", 14)},
           {with(R"("version":1e3)"),
            error("invalid type: floating point `1000.0`, expected u8", 14)},
           {with(R"("version":"1")"), error("invalid type: string \"1\", expected u8", 14)},
           {with(R"("version":true)"), error("invalid type: boolean `true`, expected u8", 15)},
           {with(R"("version":null)"), error("invalid type: null, expected u8", 15)},
           {with(R"("version":1,"small":4294967296)"),
            error("invalid value: integer `4294967296`, expected u32", 31)},
       }) {
    EXPECT_EQ(read_and_rewrite<Sample>(in), out) << in;
  }

  auto read = [](const std::string& text) { return read_and_rewrite<Sample>(text); };
  std::string rest = R"("version":1,"tags":[],"owner":null,"flag":false,"ratio":2)";
  EXPECT_THAT(
      read("{" + rest + R"(,"count":18446744073709551615,"offset":-9223372036854775808})"),
      ::testing::HasSubstr(R"("count":18446744073709551615,"offset":-9223372036854775808)"));
  EXPECT_EQ(read("{" + rest + R"(,"offset":0,"count":18446744073709551616})"),
            error("invalid type: floating point `1.8446744073709552e19`, expected u64", 98));
  EXPECT_EQ(read("{" + rest + R"(,"count":0,"offset":9223372036854775808})"),
            error("invalid value: integer `9223372036854775808`, expected i64", 97));
  EXPECT_THAT(read("{" + rest + R"(,"count":0,"offset":0})"),
              ::testing::HasSubstr(R"("ratio":2.0)"));
  EXPECT_EQ(read(R"({"ratio":"x"})"), error(R"(invalid type: string "x", expected f64)", 12));
  EXPECT_EQ(read(R"({"flag":null})"), error("invalid type: null, expected a boolean", 12));
  EXPECT_EQ(read(R"({"tags":{}})"), error("invalid type: map, expected a sequence", 10));
  EXPECT_EQ(read(R"({"tags":["a",1]})"), error("invalid type: integer `1`, expected a string", 14));
  EXPECT_EQ(read(R"({"owner":[]})"),
            error("invalid length 0, expected struct Person with 4 elements", 11));
  EXPECT_EQ(read(R"({"autoTitle":null})"), error("invalid type: null, expected a boolean", 17));
  EXPECT_EQ(read(R"([1])"), error("invalid type: sequence, expected struct Sample", 3));
}

TEST(JsonRecord, ReportsTheFirstProblemInReadingOrder) {
  auto read = [](const std::string& text) { return read_and_rewrite<Sample>(text); };
  // A bad value comes before the missing keys; the first missing key is the first bound.
  EXPECT_EQ(read(R"({"flag":1})"),
            "error: invalid type: integer `1`, expected a boolean at line 1 column 9");
  EXPECT_EQ(read(R"({"flag":true})"), "error: missing field `version` at line 1 column 13");
  EXPECT_EQ(read(R"({"version":1,"flag":true})"),
            "error: missing field `count` at line 1 column 25");
  // Missing defaulted keys are not errors; present ones are still checked.
  EXPECT_THAT(read(R"({"version":1,"count":2,"offset":3,"ratio":4,"flag":true,"tags":["x"],)"
                   R"("owner":["o",null,null]})"),
              ::testing::HasSubstr(R"("autoTitle":true,"small":7)"));
}

TEST(JsonRecord, ReadsGenericValuesByTheSameRulesWithoutPositions) {
  auto error_of = [](const nlohmann::json& value) {
    auto read = read_json_value<Person>(value);
    return read ? std::string("read") : read.error().message;
  };
  EXPECT_EQ(error_of({{"id", nullptr}}), "invalid type: null, expected a string");
  EXPECT_EQ(error_of({{"displayName", "a"}}), "missing field `id`");
  EXPECT_EQ(error_of(nlohmann::json::array({"u"})),
            "invalid length 1, expected struct Person with 4 elements");
  EXPECT_EQ(error_of(-5), "invalid type: integer `-5`, expected struct Person");
  EXPECT_EQ(error_of(2.0), "invalid type: floating point `2.0`, expected struct Person");
  EXPECT_EQ(error_of({{"id", "u"}, {"x", {{"y", {1, 2}}}}}), "read");

  auto sample = read_json_value<Sample>({{"version", 1},
                                         {"count", 2},
                                         {"offset", -3},
                                         {"ratio", 1},
                                         {"flag", false},
                                         {"tags", {"a"}},
                                         {"owner", nullptr}});
  ASSERT_TRUE(sample.has_value()) << sample.error().message;
  EXPECT_EQ(sample->offset, -3);
  EXPECT_EQ(read_json_value<Sample>({{"count", 1.0}}).error().message,
            "invalid type: floating point `1.0`, expected u64");
}

struct Message {
  std::string type;
  std::map<std::string, nlohmann::json> extra;
  std::optional<uint64_t> code;
};

TEST(JsonRecord, HandsUnknownKeysToARecordThatKeepsThem) {
  Message message;
  auto keep = [&](std::string_view key, JsonView value) -> Result<void> {
    if (key == "forbidden") return make_error(value.error("unknown field `forbidden`"));
    message.extra[std::string(key)] = value.to_value();
    return {};
  };
  // A custom reader for an optional field sees only non-null values.
  auto read_code = [](JsonView json, uint64_t& out) -> Result<void> {
    if (json.kind() == JsonKind::string) {
      out = json.as_string().size();
      return {};
    }
    return read_json(json, out);
  };
  auto read = [&](std::string_view text) -> Result<void> {
    message = {};
    JsonDocument document = SONDREL_TRY(JsonDocument::parse(text));
    return JsonRecord("struct Message")
        .field("type", message.type)
        .field("code", message.code, read_code)
        .on_unknown(keep)
        .read(document.root());
  };

  ASSERT_TRUE(read(R"({"type":"error","detail":{"a":[1.5]},"code":"abc","n":-2})"));
  EXPECT_EQ(message.code, 3u);
  EXPECT_EQ(write_json_text(nlohmann::json(message.extra)), R"({"detail":{"a":[1.5]},"n":-2})");
  ASSERT_TRUE(read(R"({"type":"x","code":null})"));
  EXPECT_EQ(message.code, std::nullopt);
  EXPECT_EQ(read(R"({"type":"x","forbidden":0})").error().message,
            "unknown field `forbidden` at line 1 column 25");
  EXPECT_EQ(read(R"({"type":"x","code":true})").error().message,
            "invalid type: boolean `true`, expected u64 at line 1 column 23");
}

TEST(JsonDocument, KeepsEveryMemberAndTheKindOfEachNumber) {
  auto document =
      JsonDocument::parse(R"({"a":1,"b":[-1,-0,1.0,1e3,18446744073709551616],"a":"x"})");
  ASSERT_TRUE(document.has_value());
  JsonView root = document->root();
  ASSERT_EQ(root.size(), 3u);
  std::vector<std::string> keys;
  for (auto [key, value] : root.members()) keys.emplace_back(key.as_string());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(write_json_text(root.to_value()),
            R"({"a":"x","b":[-1,0,1.0,1000.0,1.8446744073709552e19]})");

  std::vector<JsonKind> kinds;
  for (auto [key, value] : root.members()) {
    if (value.kind() != JsonKind::array) continue;
    for (JsonView element : value.elements()) kinds.push_back(element.kind());
  }
  EXPECT_EQ(kinds,
            (std::vector<JsonKind>{JsonKind::signed_integer, JsonKind::unsigned_integer,
                                   JsonKind::floating, JsonKind::floating, JsonKind::floating}));
}

TEST(JsonDocument, RefusesWhatTheStrictRulesRefuse) {
  struct Case {
    std::string in;
    std::string error;  // exact text when ours, else the position it must end with
    bool exact;
  };
  for (const auto& [in, error, exact] : std::vector<Case>{
           {"\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1 column 1", true},
           {"{} {}", "trailing characters at line 1 column 4", true},
           {"[1]\n,", "trailing characters at line 2 column 1", true},
           {std::string("123\0", 4), "trailing characters at line 1 column 4", true},
           {"\"a\"\"b\"", "trailing characters at line 1 column 4", true},
           {"", " at line 1 column 0", false},
           {"   ", " at line 1 column 3", false},
           {"[1,]", " at line 1 column 4", false},
           {"{\"a\" 1}", " at line 1 column 6", false},
           {"[1e400]", " at line 1 column 6", false},
           {"[\n  tru", " at line 2 column 5", false},
           {"'a'", " at line 1 column 1", false},
           {"\"\xFF\"", " at line 1 column 2", false},
           {"[NaN]", " at line 1 column 2", false},
           {"/* c */ 1", " at line 1 column 1", false},
       }) {
    auto document = JsonDocument::parse(in);
    ASSERT_FALSE(document.has_value()) << in;
    if (exact) {
      EXPECT_EQ(document.error().message, error) << in;
    } else {
      EXPECT_THAT(document.error().message, EndsWith(error)) << in;
    }
  }
  for (std::string ok : {" [1] \n", "\t{\"a\":{}}\r\n", "\"\"", "-0", "1E+2"}) {
    EXPECT_TRUE(JsonDocument::parse(ok).has_value()) << ok;
  }
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDocument, LimitsNesting) {
  EXPECT_TRUE(JsonDocument::parse(nested_arrays(kJsonMaxDepth)).has_value());
  EXPECT_EQ(JsonDocument::parse(nested_arrays(kJsonMaxDepth + 1)).error().message,
            "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(JsonDocument::parse(std::string(100000, '[')).error().message,
            "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(JsonDocument::parse(R"({"a":[{}]})", 3).has_value());
  EXPECT_EQ(JsonDocument::parse(R"({"a":[{"b":1}],"c":[[]]})", 2).error().message,
            "recursion limit exceeded at line 1 column 7");

  auto deep = nlohmann::json::parse(nested_arrays(kJsonMaxDepth + 1));
  EXPECT_EQ(JsonDocument::from_value(deep).error().message, "recursion limit exceeded");
  EXPECT_TRUE(JsonDocument::from_value(deep, kJsonMaxDepth + 1).has_value());
  EXPECT_TRUE(JsonDocument::from_value(deep[0]).has_value());
}

TEST(JsonDocument, ParsesGenericValuesWithTheLastRepeatedKeyWinning) {
  auto value = parse_json_value(R"({"k":1,"k":{"n":2.5}})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, nlohmann::json::parse(R"({"k":{"n":2.5}})"));
  EXPECT_EQ(parse_json_value("\xEF\xBB\xBF[]").error().message,
            "unexpected byte-order mark at line 1 column 1");
}

}  // namespace
}  // namespace sondrel
