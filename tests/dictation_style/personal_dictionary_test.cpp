#include "dictation_style/personal_dictionary.hpp"

#include <gtest/gtest.h>

#include "shell/fake/fake_shell.hpp"

namespace sondrel::dictation_style {
namespace {

using nlohmann::json;

json entry(std::optional<std::string> id, std::string word, json updated_at = nullptr,
           json spoken_as = nullptr) {
  json e{{"word", word}, {"updatedAt", updated_at}, {"spokenAs", spoken_as}};
  if (id) e["id"] = *id;
  return e;
}

std::vector<std::string> words_of(const std::vector<PersonalDictionaryEntry>& entries) {
  std::vector<std::string> words;
  for (const auto& e : entries) words.push_back(e.word);
  return words;
}

std::vector<PersonalDictionaryEntry> load(std::optional<json> dictionary,
                                          std::optional<json> remembered = std::nullopt) {
  shell::fake::FakeSettingsStore store;
  if (dictionary) store.set("personalDictionary", *dictionary);
  if (remembered) store.set("rememberedDictionaryIds", *remembered);
  return load_personal_dictionary(&store);
}

TEST(PersonalDictionary, UndecodableListIsEmpty) {
  json good = entry("a", "Acme");
  struct Case {
    const char* name;
    std::optional<json> stored;
  };
  for (const Case& c : std::vector<Case>{
           {"absent", std::nullopt},
           {"not an array", json{{"word", "Acme"}}},
           {"a string", json("Acme")},
           {"entry without word", json::array({good, json{{"id", "b"}}})},
           {"word not a string", json::array({good, json{{"word", 5}}})},
           {"id a number", json::array({good, json{{"id", 5}, {"word", "Zed"}}})},
           {"entry not an object", json::array({good, "Zed"})},
       }) {
    EXPECT_TRUE(load(c.stored).empty()) << c.name;
  }
  EXPECT_TRUE(load_personal_dictionary(nullptr).empty());
}

TEST(PersonalDictionary, ReadsOptionalFieldsAndIgnoresOthers) {
  json stored = json::array({json{{"id", "1"},
                                  {"word", "Sondrel"},
                                  {"spokenAs", "son drell"},
                                  {"updatedAt", "2026-01-02T00:00:00Z"},
                                  {"replacement", "x"},
                                  {"addedAt", 3}},
                             json{{"word", "Acme"}}});
  std::vector<PersonalDictionaryEntry> got = load(stored);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (PersonalDictionaryEntry{"1", "2026-01-02T00:00:00Z", "Sondrel", "son drell"}));
  EXPECT_EQ(got[1], (PersonalDictionaryEntry{std::nullopt, std::nullopt, "Acme", std::nullopt}));
}

TEST(PersonalDictionary, PriorityOrder) {
  struct Case {
    const char* name;
    json stored;
    json remembered;
    std::vector<std::string> words;
  };
  std::vector<Case> cases{
      {"newest updatedAt first, entries without one last",
       json::array({entry("1", "A"), entry("2", "B", "2026-01-01T00:00:00Z"),
                    entry("3", "C", "2026-03-01T00:00:00Z"), entry("4", "D")}),
       json::array(),
       {"C", "B", "A", "D"}},
      {"equal updatedAt keep stored order",
       json::array({entry("1", "A", "2026-01-01"), entry("2", "B", "2026-01-01"),
                    entry("3", "C", "2026-01-01")}),
       json::array(),
       {"A", "B", "C"}},
      {"remembered after typed, even when newest",
       json::array({entry("r", "Remembered", "2099-01-01"), entry("t", "Typed")}),
       json::array({"r"}),
       {"Typed", "Remembered"}},
      {"each group sorted on its own",
       json::array({entry("r1", "R1", "2026-01-01"), entry("t1", "T1"), entry("r2", "R2"),
                    entry("r3", "R3", "2026-05-01"), entry("t2", "T2", "2026-02-01")}),
       json::array({"r1", "r2", "r3"}),
       {"T2", "T1", "R3", "R1", "R2"}},
      {"no id is never remembered",
       json::array({entry(std::nullopt, "NoId", "2026-01-01"), entry("x", "WithId", "2025")}),
       json::array({"", "x", nullptr}),
       {"NoId", "WithId"}},
      {"remembered ids that do not decode count as none",
       json::array({entry("r", "R", "2026-02"), entry("t", "T", "2026-01")}),
       json::array({"r", 5}),
       {"R", "T"}},
      {"ids compare exactly",
       json::array({entry("ABC", "Upper"), entry("abc", "Lower")}),
       json::array({"ABC"}),
       {"Lower", "Upper"}},
      {"byte-wise text comparison",
       json::array({entry("1", "Z", "2026-01-01T09:00:00Z"),
                    entry("2", "Y", "2026-01-01T10:00:00Z"), entry("3", "X", "2026-01-01T10")}),
       json::array(),
       {"Y", "X", "Z"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(words_of(load(c.stored, c.remembered)), c.words) << c.name;
  }
}

TEST(PersonalDictionary, CleansWordsAndSpokenForms) {
  json stored = json::array({
      entry("1", "  Acme  ", nullptr, "  ack me "),
      entry("2", "   "),
      entry("3", "acme"),
      entry("4", "Widget", nullptr, "   "),
      entry("5", "STRASSE"),
      entry("6", "straße"),  // full lower-casing of STRASSE is strasse, not straße
      entry("7", "ΣΟΦΙΑ"),
      entry("8", "σοφια"),
  });
  std::vector<PersonalDictionaryEntry> got = load(stored);
  EXPECT_EQ(words_of(got),
            (std::vector<std::string>{"Acme", "Widget", "STRASSE", "straße", "ΣΟΦΙΑ"}));
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].spoken_as, "ack me");
  EXPECT_EQ(got[0].id, "1");
  EXPECT_EQ(got[1].spoken_as, std::nullopt);
}

TEST(PersonalDictionary, DuplicateKeepsTheEntryThatSortsFirst) {
  json stored = json::array({entry("1", "acme", "2026-01-01"), entry("2", "Acme", "2026-06-01")});
  std::vector<PersonalDictionaryEntry> got = load(stored);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].word, "Acme");
  EXPECT_EQ(got[0].id, "2");
}

}  // namespace
}  // namespace sondrel::dictation_style
