#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.hpp"

namespace sondrel {
namespace {

inline constexpr std::string_view kKinds[] = {"plain", "fancy"};

// One field of each rule; the defaulted ones last so that an array may leave them off.
struct Probe {
  static constexpr JsonReading json_reading{"struct Probe", JsonRecordForm::object_or_array};
  std::string id;
  std::optional<std::string> nick;
  std::string kind;
  uint8_t version = 0;
  uint32_t count = 7;
  std::optional<std::string> since;
  bool operator==(const Probe&) const = default;
};

template <typename V>
void visit_fields(V& v, Probe& probe) {
  v("id", probe.id);
  v("nick", probe.nick);
  v("kind", probe.kind, OneOf{kKinds});
  v("version", probe.version, FieldRule::constant);
  v("count", probe.count, FieldRule::defaulted);
  v("since", probe.since, FieldRule::omitted_when_absent);
}

// A record holding records, written and read through their lists alone.
struct Holder {
  static constexpr JsonReading json_reading{"struct Holder"};
  Probe first;
  std::vector<Probe> rest;
  std::optional<Probe> maybe;
  bool operator==(const Holder&) const = default;
};

template <typename V>
void visit_fields(V& v, Holder& holder) {
  v("first", holder.first);
  v("rest", holder.rest);
  v("maybe", holder.maybe);
}

TEST(JsonFields, ReadsEachRule) {
  struct Case {
    std::string_view text;
    Probe expected;
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","nick":"n","kind":"plain","version":1,"count":3,"since":"s"})",
       {"a", "n", "plain", 1, 3, "s"}},
      // An optional may be null or missing; defaulted ones keep their values when missing.
      {R"({"id":"a","nick":null,"kind":"fancy","version":2})",
       {"a", std::nullopt, "fancy", 2, 7, std::nullopt}},
      {R"({"kind":"plain","version":1,"id":"a"})",
       {"a", std::nullopt, "plain", 1, 7, std::nullopt}},
      // The list of values only types the field for the page; any text is read.
      {R"({"id":"a","kind":"other","version":1})",
       {"a", std::nullopt, "other", 1, 7, std::nullopt}},
      // By position, in list order; the defaulted tail may be left off.
      {R"(["a",null,"plain",1])", {"a", std::nullopt, "plain", 1, 7, std::nullopt}},
      {R"(["a","n","plain",1,9,"s"])", {"a", "n", "plain", 1, 9, "s"}},
  };
  for (const Case& c : cases) {
    Result<Probe> read = read_json_text<Probe>(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().message;
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(JsonFields, RefusesWhatTheStrictReaderRefuses) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"plain","version":1})", "missing field `id`"},
      {R"({"id":"a","kind":"plain"})", "missing field `version`"},
      {R"({"id":"a","id":"b","kind":"plain","version":1})", "duplicate field `id`"},
      {R"({"id":"a","kind":"plain","version":1,"count":null})", "invalid type: null"},
      {R"(["a",null,"plain"])", "invalid length 3, expected struct Probe with 6 elements"},
      {R"("a")", "expected struct Probe"},
  };
  for (const Case& c : cases) {
    Result<Probe> read = read_json_text<Probe>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_THAT(read.error().message, ::testing::HasSubstr(std::string(c.error))) << c.text;
  }
}

TEST(JsonFields, WritesInListOrderByRule) {
  struct Case {
    Probe probe;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {{"a", "n", "plain", 1, 3, "s"},
       R"({"id":"a","nick":"n","kind":"plain","version":1,"count":3,"since":"s"})"},
      // An absent optional is null unless its rule leaves it out.
      {{"a", std::nullopt, "fancy", 2, 7, std::nullopt},
       R"({"id":"a","nick":null,"kind":"fancy","version":2,"count":7})"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_json_text(c.probe), c.text);
}

TEST(JsonFields, NestedRecordsGoThroughTheirOwnLists) {
  Holder holder{{"a", std::nullopt, "plain", 1, 7, std::nullopt},
                {{"b", "n", "fancy", 1, 2, "s"}},
                std::nullopt};
  std::string text = write_json_text(holder);
  EXPECT_EQ(text,
            R"({"first":{"id":"a","nick":null,"kind":"plain","version":1,"count":7},)"
            R"("rest":[{"id":"b","nick":"n","kind":"fancy","version":1,"count":2,"since":"s"}],)"
            R"("maybe":null})");
  Result<Holder> back = read_json_text<Holder>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, holder);

  Result<Holder> wrong = read_json_text<Holder>(R"({"first":{"id":1},"rest":[],"maybe":null})");
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().message, ::testing::HasSubstr("invalid type: integer `1`"));
}

}  // namespace
}  // namespace sondrel
