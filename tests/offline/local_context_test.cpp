// The local prompt context: what the settings give, and the reference, hints and spellings
// built from it within their budgets.
#include "offline/local_context.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/fake/fake_shell.hpp"

namespace sondrel::offline {
namespace {

using json = nlohmann::json;

json profile() {
  return {{"firstName", "Ada"},
          {"lastName", "Lovelace"},
          {"email", "ada@example.org"},
          {"phone", "   "},
          {"address", " 12  Mill\tLane "}};
}

TEST(LoadLocalContext, LanguageAndProfileFollowTheSettingsAndTheAccount) {
  struct Case {
    const char* name;
    std::optional<json> language;
    std::optional<json> owner;
    std::optional<std::string> user;
    std::string expected_language;
    bool profile_used;
  };
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt, "en", true},
      {"not a string", json(3), std::nullopt, std::nullopt, "en", true},
      {"system, spaced, any case", json("  SyStem "), std::nullopt, std::nullopt, "auto", true},
      {"empty", json(""), std::nullopt, std::nullopt, "auto", true},
      {"a region as stored", json("de-DE"), std::nullopt, std::nullopt, "de-DE", true},
      {"untrimmed as stored", json(" fr "), std::nullopt, std::nullopt, " fr ", true},
      {"owner signed in", json("en"), json("u-1"), "u-1", "en", true},
      {"another account", json("en"), json("u-1"), "u-2", "en", false},
      {"owner but signed out", json("en"), json("u-1"), std::nullopt, "en", false},
      {"owner mark not a string", json("en"), json(7), std::nullopt, "en", true},
  };
  for (const Case& c : cases) {
    shell::fake::FakeSettingsStore store;
    if (c.language) store.set("language", *c.language);
    if (c.owner) store.set("accountUserProfileOwnerUserId", *c.owner);
    store.set("userProfile", profile());
    LocalContext context = load_local_context(&store, c.user);
    EXPECT_EQ(context.language, c.expected_language) << c.name;
    json reference = build_personalization_reference(context);
    std::string hints = build_recognition_hints(context);
    if (c.profile_used) {
      EXPECT_EQ(reference["myDetails"], json({{"address", "12 Mill Lane"},
                                              {"email", "ada@example.org"},
                                              {"firstName", "Ada"},
                                              {"lastName", "Lovelace"}}))
          << c.name << ": a blank phone is left out";
      EXPECT_NE(hints.find("\"Ada Lovelace\""), std::string::npos) << c.name << hints;
    } else {
      EXPECT_EQ(reference["myDetails"], json::object()) << c.name;
      EXPECT_EQ(hints.find("Ada"), std::string::npos) << c.name << hints;
    }
  }

  LocalContext unreadable = load_local_context(nullptr, std::nullopt);
  EXPECT_EQ(unreadable.language, "en");
  EXPECT_TRUE(unreadable.dictionary.empty());
  EXPECT_TRUE(unreadable.snippets.empty());
  EXPECT_EQ(build_personalization_reference(unreadable)["myDetails"], json::object());
}

TEST(BuildPersonalizationReference, IsSortedCompactAndCutAtEightyItemsOrSixThousandBytes) {
  LocalContext context;
  context.profile = json::object();
  context.dictionary.push_back({.word = "  Grafana\n", .spoken_as = std::nullopt});
  context.dictionary.push_back({.word = "Kubectl", .spoken_as = "cube control"});
  EXPECT_EQ(build_personalization_reference(context).dump(),
            R"({"appName":"Sondrel","dictionary":[{"spokenAs":null,"word":"Grafana"},)"
            R"({"spokenAs":"cube control","word":"Kubectl"}],"myDetails":{}})");

  LocalContext many;
  for (int i = 0; i < 100; ++i) many.dictionary.push_back({.word = "w" + std::to_string(i)});
  json items = build_personalization_reference(many)["dictionary"];
  ASSERT_EQ(items.size(), 80u);
  EXPECT_EQ(items[79]["word"], "w79");

  // Each item {"spokenAs":null,"word":"xxx…"} with a 100-letter word is 128 bytes; the empty
  // object is 50. 46 items make 5938, the 47th crosses 6000 and ends the list.
  LocalContext long_words;
  for (int i = 0; i < 60; ++i) {
    std::string word(100, 'a' + static_cast<char>(i % 26));
    long_words.dictionary.push_back({.word = word});
  }
  json cut = build_personalization_reference(long_words);
  ASSERT_EQ(cut["dictionary"].size(), 46u);
  size_t total =
      json({{"appName", "Sondrel"}, {"dictionary", json::array()}, {"myDetails", json::object()}})
          .dump()
          .size();
  for (const json& item : cut["dictionary"]) total += item.dump().size();
  EXPECT_LE(total, 6000u);
  EXPECT_GT(total + cut["dictionary"][0].dump().size(), 6000u) << "the next item crosses";

  // Words and spoken forms are squashed to 120 and 160 characters.
  LocalContext huge;
  huge.dictionary.push_back({.word = std::string(300, 'w'), .spoken_as = std::string(300, 's')});
  json item = build_personalization_reference(huge)["dictionary"][0];
  EXPECT_EQ(item["word"].get<std::string>().size(), 120u);
  EXPECT_EQ(item["spokenAs"].get<std::string>().size(), 160u);
}

TEST(BuildRecognitionHints, ListsEachPhraseOnceWithinTwoThousandBytes) {
  LocalContext context;
  context.language = "zh-Hant-TW-x-private";
  context.profile = {{"firstName", ""}, {"lastName", "Hopper"}};
  context.dictionary.push_back({.word = "Sondrel"});
  context.dictionary.push_back({.word = "Kubectl", .spoken_as = "cube control"});
  context.dictionary.push_back({.word = "brb"});
  context.snippets.push_back({"brb", "be right back"});
  context.snippets.push_back({"my sig", "Best regards, Grace"});
  EXPECT_EQ(build_recognition_hints(context),
            R"({"languageHint":"zh-Hant-TW-x-pri","spellingsAndPhrases":)"
            R"(["Sondrel","Hopper","Kubectl","cube control","brb","my sig"]})");

  // De-duplication is byte for byte: another capitalisation is another phrase.
  LocalContext cases;
  cases.dictionary.push_back({.word = "sondrel"});
  EXPECT_EQ(json::parse(build_recognition_hints(cases))["spellingsAndPhrases"],
            json({"Sondrel", "sondrel"}));

  // 7 + 19 × 100 = 1907 bytes fit; the 20th word makes 2007 and ends the list, a short one
  // after it included.
  LocalContext budget;
  for (int i = 0; i < 19; ++i) {
    budget.dictionary.push_back({.word = std::string(100, 'a' + static_cast<char>(i))});
  }
  budget.dictionary.push_back({.word = std::string(100, 'z')});
  budget.dictionary.push_back({.word = "ok"});
  json phrases = json::parse(build_recognition_hints(budget))["spellingsAndPhrases"];
  ASSERT_EQ(phrases.size(), 20u);
  EXPECT_EQ(phrases[19].get<std::string>(), std::string(100, 's'));
}

TEST(ApplyDictionarySpellings, RespellsWholeWordsAndSpokenForms) {
  std::vector<PersonalDictionaryEntry> dictionary = {
      {.word = "iPhone", .spoken_as = "eye phone"},
      {.word = "Grafana", .spoken_as = "  "},
  };
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{
           {"i use iphone and eye phone", "i use iPhone and iPhone"},
           {"two iphones", "two iphones"},
           {"IPHONE, Eye Phone.", "iPhone, iPhone."},
           {"grafana dashboards", "Grafana dashboards"},
           {"", ""},
       }) {
    EXPECT_EQ(apply_dictionary_spellings(dictionary, c.in), c.out) << c.in;
  }
}

TEST(SquashAndClip, CollapsesWhiteSpaceAndCountsCharacters) {
  struct Case {
    std::string in;
    size_t n;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {" \t\na \r\n\t b \n ", 3, "a b"},
           {" \t\na \r\n\t b \n ", 1, "a"},
           {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81x", 2, "\xF0\x9F\x98\x80\xF0\x9F\x98\x81"},
           {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
           {"   ", 5, ""},
       }) {
    EXPECT_EQ(squash_and_clip(c.in, c.n), c.out) << c.in;
  }
}

}  // namespace
}  // namespace sondrel::offline
