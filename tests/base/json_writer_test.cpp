#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/json_reader.hpp"

namespace sondrel {
namespace {

struct Member {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> created_at;
};

void write_json(JsonWriter& w, const Member& p) {
  w.begin_object();
  w.field("id", p.id);
  w.field("displayName", p.display_name);
  w.field_if_present("created_at", p.created_at);
  w.end_object();
}

struct Team {
  std::string name;
  double score = 0;
  std::vector<Member> members;
  std::vector<std::string> tags;
  std::optional<Member> lead;
};

void write_json(JsonWriter& w, const Team& t) {
  w.begin_object();
  w.field("name", t.name);
  w.field("score", t.score);
  w.field("members", t.members);
  w.field("tags", t.tags);
  w.field("lead", t.lead);
  w.end_object();
}

TEST(JsonWriter, WritesFloatsInTheShortestFormWithAFractionOrExponent) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    const char* out;
  };
  for (auto [in, out] : std::vector<Case>{
           {0.0, "0.0"},
           {-0.0, "-0.0"},
           {1.0, "1.0"},
           {3600.0, "3600.0"},
           {12.0, "12.0"},
           {0.1, "0.1"},
           {-1.5, "-1.5"},
           {123456789.125, "123456789.125"},
           {0.00001, "0.00001"},
           {-0.000025, "-0.000025"},
           {0.000123, "0.000123"},
           {1e-6, "1e-6"},
           {1.5e-7, "1.5e-7"},
           {1e15, "1000000000000000.0"},
           {9999999999999998.0, "9999999999999998.0"},
           {1e16, "1e16"},
           {1.5e16, "1.5e16"},
           {-1e16, "-1e16"},
           {1.7976931348623157e308, "1.7976931348623157e308"},
           {5e-324, "5e-324"},
           {std::nan(""), "null"},
           {kInf, "null"},
           {-kInf, "null"},
       }) {
    EXPECT_EQ(write_json_text(in), out) << out;
  }
}

TEST(JsonWriter, FloatsReadBackToTheSameDouble) {
  std::mt19937_64 bits(20240611);
  int checked = 0;
  while (checked < 20000) {
    double d = std::bit_cast<double>(bits());
    if (!std::isfinite(d)) continue;
    ++checked;
    std::string text = write_json_text(d);
    auto back = parse_json_value(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
    ASSERT_TRUE(back->is_number_float()) << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(back->get<double>()), std::bit_cast<uint64_t>(d)) << text;
  }
}

TEST(JsonWriter, WritesIntegersBooleansAndNullPlainly) {
  EXPECT_EQ(write_json_text(uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(write_json_text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(write_json_text(uint8_t{255}), "255");
  EXPECT_EQ(write_json_text(true), "true");
  EXPECT_EQ(write_json_text(nullptr), "null");
  EXPECT_EQ(write_json_text(std::optional<int>()), "null");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& [in, out] : std::vector<Case>{
           {"plain", R"("plain")"},
           {"say \"hi\"", R"("say \"hi\"")"},
           {"back\\slash", R"("back\\slash")"},
           {"a/b", R"("a/b")"},
           {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
           {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
           {"\x7f", "\"\x7f\""},
           {"café ünïcödé", "\"café ünïcödé\""},
           {"😀 \u2028", "\"😀 \u2028\""},
       }) {
    EXPECT_EQ(write_json_text(in), out) << out;
    // Plain text is copied in 8-byte words: the same text at every offset in a long ASCII run.
    const std::string inner = out.substr(1, out.size() - 2);
    for (size_t lead = 0; lead <= 16; ++lead) {
      const std::string pad(lead, 'x'), tail(19, 'y');
      EXPECT_EQ(write_json_text(pad + in + tail), "\"" + pad + inner + tail + "\"") << lead;
    }
  }
}

TEST(JsonWriter, ReplacesBytesThatAreNotUtf8) {
  auto fffd = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\xEF\xBF\xBD";
    return out;
  };
  struct Case {
    std::string in;
    std::string out;
  };
  for (const auto& [in, out] : std::vector<Case>{
           {"a\xFF", "a" + fffd(1)},
           {"\xC0\x80", fffd(2)},             // overlong NUL
           {"\xED\xA0\x80", fffd(3)},         // UTF-16 surrogate
           {"\xE2\x82", fffd(2)},             // truncated
           {"\xF4\x90\x80\x80", fffd(4)},     // above U+10FFFF
           {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // the euro sign is fine
       }) {
    std::string text = write_json_text(in);
    EXPECT_EQ(text, "\"" + out + "\"");
    EXPECT_TRUE(parse_json_value(text).has_value()) << text;
    for (size_t lead = 0; lead <= 16; ++lead) {
      const std::string pad(lead, 'x'), tail(19, 'y');
      EXPECT_EQ(write_json_text(pad + in + tail), "\"" + pad + out + tail + "\"") << lead;
    }
  }
}

Team sample_team() {
  Team team;
  team.name = "core";
  team.score = 2.5;
  team.members = {{"u1", std::nullopt, std::nullopt}, {"u2", "Ann", "2024-01-01"}};
  return team;
}

TEST(JsonWriter, WritesRecordsCompactlyInTheirKeyOrder) {
  EXPECT_EQ(write_json_text(sample_team()),
            R"({"name":"core","score":2.5,"members":[{"id":"u1","displayName":null},)"
            R"({"id":"u2","displayName":"Ann","created_at":"2024-01-01"}],"tags":[],"lead":null})");
}

TEST(JsonWriter, WritesPrettyTextWithTwoSpaceIndent) {
  Team team = sample_team();
  team.members.resize(1);
  team.lead = Member{"u3", "Bo", std::nullopt};
  EXPECT_EQ(write_json_text(team, JsonLayout::pretty),
            "{\n"
            "  \"name\": \"core\",\n"
            "  \"score\": 2.5,\n"
            "  \"members\": [\n"
            "    {\n"
            "      \"id\": \"u1\",\n"
            "      \"displayName\": null\n"
            "    }\n"
            "  ],\n"
            "  \"tags\": [],\n"
            "  \"lead\": {\n"
            "    \"id\": \"u3\",\n"
            "    \"displayName\": \"Bo\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_json_text(nlohmann::json::object(), JsonLayout::pretty), "{}");
  EXPECT_EQ(write_json_text(std::vector<int>{1, 2}, JsonLayout::pretty), "[\n  1,\n  2\n]");
}

TEST(JsonWriter, ValueFormSortsKeysAndKeepsNumberKinds) {
  Team team = sample_team();
  team.score = std::nan("");
  nlohmann::json value = write_json_value(team);
  EXPECT_TRUE(value["score"].is_null());
  EXPECT_EQ(value["members"][1]["created_at"], "2024-01-01");
  EXPECT_FALSE(value["members"][0].contains("created_at"));
  EXPECT_EQ(write_json_text(value), R"({"lead":null,"members":[{"displayName":null,"id":"u1"},)"
                                    R"({"created_at":"2024-01-01","displayName":"Ann","id":"u2"}],)"
                                    R"("name":"core","score":null,"tags":[]})");

  nlohmann::json numbers = write_json_value(std::vector<double>{12.0, 0.5});
  EXPECT_TRUE(numbers[0].is_number_float());
  EXPECT_EQ(write_json_text(numbers), "[12.0,0.5]");
  nlohmann::json integers = write_json_value(std::vector<int64_t>{-1, 7});
  EXPECT_TRUE(integers[0].is_number_integer());
  EXPECT_EQ(write_json_text(integers), "[-1,7]");
}

TEST(JsonWriter, WritesGenericValuesByTheSameRules) {
  nlohmann::json value = {{"b", 1e16}, {"a", {{"z", "é"}, {"y", nullptr}}}, {"c", {1, -2, 0.5}}};
  value["d"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_json_text(value), R"({"a":{"y":null,"z":"é"},"b":1e16,"c":[1,-2,0.5],"d":null})");
  EXPECT_EQ(write_json_value(value),
            nlohmann::json::parse(R"({"a":{"y":null,"z":"é"},"b":1e16,"c":[1,-2,0.5],"d":null})"));
}

}  // namespace
}  // namespace sondrel
