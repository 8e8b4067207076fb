#include "dictation_style/dictation_style.hpp"

#include <gtest/gtest.h>

#include "shell/fake/fake_shell.hpp"

namespace sondrel::dictation_style {
namespace {

using nlohmann::json;
using DS = DictationStyle;
using CL = CleanupLevel;

const StylePreferences kDefaults{DS::formal, DS::casual, DS::casual, DS::formal, CL::light};

TEST(ParseDictationStyle, TakesExactWireNamesOnly) {
  struct Case {
    json value;
    std::optional<DS> style;
  };
  for (const Case& c : std::vector<Case>{{"formal", DS::formal},
                                         {"casual", DS::casual},
                                         {"veryCasual", DS::very_casual},
                                         {"excited", DS::excited},
                                         {"Casual", std::nullopt},
                                         {"verycasual", std::nullopt},
                                         {" formal", std::nullopt},
                                         {"", std::nullopt},
                                         {2, std::nullopt},
                                         {nullptr, std::nullopt},
                                         {json::array({"formal"}), std::nullopt}}) {
    EXPECT_EQ(parse_dictation_style(c.value), c.style) << c.value.dump();
  }
}

TEST(DictationStyleNames, WireDisplayAndCaption) {
  EXPECT_EQ(wire_name(DS::very_casual), "veryCasual");
  EXPECT_EQ(display_name(DS::very_casual), "Very casual");
  EXPECT_EQ(style_caption(DS::excited), "Friendly, with exclamation marks.");
  EXPECT_EQ(style_caption(DS::formal), "Capitals and full stops.");
  EXPECT_EQ(wire_name(CL::medium), "medium");
  EXPECT_EQ(display_name(CL::none), "None");
  EXPECT_EQ(wire_name(StyleCategory::email), "email");
  EXPECT_EQ(display_name(StyleCategory::other), "Other");
  for (DS style : {DS::formal, DS::casual, DS::very_casual, DS::excited}) {
    EXPECT_EQ(parse_dictation_style(json(std::string(wire_name(style)))), style);
  }
}

TEST(LoadStylePreferences, FallsBackFieldByField) {
  struct Case {
    const char* name;
    std::optional<json> stored;
    StylePreferences expected;
  };
  std::vector<Case> cases{
      {"absent", std::nullopt, kDefaults},
      {"null", json(nullptr), kDefaults},
      {"string", json("formal"), kDefaults},
      {"array", json::array({"formal", "formal"}), kDefaults},
      {"empty object", json::object(), kDefaults},
      {"capital C", json{{"personal", "Casual"}}, kDefaults},
      {"level Medium", json{{"autoCleanup", "Medium"}}, kDefaults},
      {"level number", json{{"autoCleanup", 2}}, kDefaults},
      {"level null", json{{"autoCleanup", nullptr}}, kDefaults},
      {"misspelled key", json{{"Work", "excited"}, {"e-mail", "formal"}}, kDefaults},
      {"work very casual, cleanup off",
       json{{"version", 1}, {"work", "veryCasual"}, {"autoCleanup", "none"}},
       {DS::formal, DS::very_casual, DS::casual, DS::formal, CL::none}},
      {"all stored",
       json{{"version", 1},
            {"personal", "excited"},
            {"work", "formal"},
            {"email", "veryCasual"},
            {"other", "casual"},
            {"autoCleanup", "high"}},
       {DS::excited, DS::formal, DS::very_casual, DS::casual, CL::high}},
      {"one bad field",
       json{{"personal", 7}, {"work", "excited"}, {"autoCleanup", "medium"}},
       {DS::formal, DS::excited, DS::casual, DS::formal, CL::medium}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::fake::FakeSettingsStore store;
    if (c.stored) store.set("dictationStylePreferences", *c.stored);
    EXPECT_EQ(load_style_preferences(&store), c.expected);
  }
  EXPECT_EQ(load_style_preferences(nullptr), kDefaults);
}

TEST(StylePreferences, StyleForCategoryPicksItsField) {
  StylePreferences p{DS::excited, DS::formal, DS::very_casual, DS::casual, CL::light};
  EXPECT_EQ(p.style_for(StyleCategory::personal), DS::excited);
  EXPECT_EQ(p.style_for(StyleCategory::work), DS::formal);
  EXPECT_EQ(p.style_for(StyleCategory::email), DS::very_casual);
  EXPECT_EQ(p.style_for(StyleCategory::other), DS::casual);
}

TEST(AppStyleCategory, SubstringListsInOrder) {
  struct Case {
    const char* name;
    StyleCategory category;
  };
  for (const Case& c : std::vector<Case>{{"Telegram Desktop", StyleCategory::personal},
                                         {"  WhatsApp  ", StyleCategory::personal},
                                         {"Microsoft Outlook", StyleCategory::email},
                                         {"Slack", StyleCategory::work},
                                         {"Microsoft Teams", StyleCategory::work},
                                         {"LinkedIn", StyleCategory::work},
                                         {"Mailspring", StyleCategory::email},
                                         {"Gmail", StyleCategory::email},
                                         {"Thunderbird", StyleCategory::email},
                                         {"Signal Mail", StyleCategory::personal},
                                         {"Slack Mail", StyleCategory::work},
                                         {"Notepad", StyleCategory::other},
                                         {"", StyleCategory::other},
                                         {"   ", StyleCategory::other},
                                         // Only ASCII letters are lower-cased.
                                         {"MAİL", StyleCategory::other}}) {
    EXPECT_EQ(app_style_category(c.name), c.category) << c.name;
  }
}

}  // namespace
}  // namespace sondrel::dictation_style
